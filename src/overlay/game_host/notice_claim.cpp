/*
 * A key is stamped with `now` only when claimed, so refused calls don't lengthen the wait.
 */
#include "overlay/game_host/notice_claim.h"

#include <string>

#include "overlay/game_host/live/live_fields.h"
#include "overlay/game_host/live/live_intake.h"

namespace cv::overlay::game {

std::int64_t claim_notice(OverlayServerState& state, std::string_view key, std::uint64_t now, std::int64_t every_ms) {
  auto& keys = state.notice_keys;
  if (auto it = keys.find(key); it != keys.end()) {
    const auto since = static_cast<std::int64_t>(now - it->second);
    // With `every_ms` 1000, a key stamped at 5000 and asked for at 5400 returns 600.
    if (since < every_ms) return every_ms - since;
  }
  keys.insert_or_assign(std::string(key), now);
  live::keep_newest(keys, kLastEventKeysCap, [](std::uint64_t at) { return at; });
  return 0;
}

}  // namespace cv::overlay::game
