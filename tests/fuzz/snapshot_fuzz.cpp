// Any bytes as each store payload type, and as Disc Drop settings and player
// syncs: never a crash or undefined behaviour, and whatever reads must write
// back to text that reads to the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdlib.h>
#include <string_view>

#include "common/json_reader.h"
#include "games/disc_drop.h"
#include "games/snapshots.h"

namespace {

template <typename T>
void round_trip(std::string_view text) {
  auto value = cv::parse_snapshot<T>(text);
  if (!value) return;
  std::string once = cv::serialize_snapshot(*value);
  auto again = cv::parse_snapshot<T>(once);
  if (!again || cv::serialize_snapshot(*again) != once) std::abort();
}

}  // namespace

// Without a state folder every save fails quietly instead of writing into
// the real home folder.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::unsetenv("APPDATA");
  ::unsetenv("HOME");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<cv::BoardLinks>(text);
  round_trip<cv::SrSnapshot>(text);
  round_trip<cv::SrHistoryFile>(text);
  round_trip<cv::DdSnapshot>(text);
  round_trip<cv::Snapshot>(text);

  if (auto snapshot = cv::parse_disc_drop_snapshot(text)) {
    for (std::uint64_t now : {std::uint64_t{0}, snapshot->saved_at, ~std::uint64_t{0}}) {
      cv::DiscDropState state = cv::restore_disc_drop_state(*snapshot, now);
      for (auto& [token, match] : state.matches) {
        (void)cv::start_celebration(state, token, now);  // its save is only built, never written
      }
    }
  }
  if (auto value = cv::json::parse(text)) {
    (void)cv::slot_count_setting(*value, "safeSlots");
    (void)cv::join_window_seconds(*value);
    (void)cv::disc_drop_player_sync_entries(*value, "t", 1);
    cv::DiscDropState state;
    state.matches["t"].phase = "BUYBACK";
    cv::merge_disc_drop_settings(state, "t", *value, ~std::uint64_t{0});
    (void)cv::start_pre_drop(state, "t");
  }
  return 0;
}
