// Random page syncs and settings through the Spin Royale engine: host
// controls, accepted syncs, ticks with clocks that jump both ways, history
// and the restored page state. Never a crash or undefined behaviour; wheel
// turns stay in range, histories stay short, and the state saved as a
// snapshot restores to the same snapshot.
//
// Input: a line of operation bytes, then one JSON value whose elements (or
// itself, when not an array) serve in turn as document, settings or time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdlib.h>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/lenient_json.h"
#include "games/spin_royale/spin_royale.h"

namespace {

constexpr std::string_view kMethods[] = {
    "startMatch", "startAnotherRound", "pauseMatch",    "resumeMatch",   "endMatch",
    "reset",      "endAll",            "pauseAll",      "resumeAll",     "addTime",
    "markMatchEnded", "updateSettings", "setParticipantCount", "resetMatch",
};
constexpr std::size_t kMethodCount = sizeof kMethods / sizeof kMethods[0];
constexpr std::string_view kTokens[] = {"a", "b", ""};

// A host control as the overlay host applies it: a start or a settings
// update takes the item's "settings", the clock and the count take its
// "seconds" and "count" when they are integers.
cv::SpinRoyaleOutputs control(cv::SpinRoyaleState& state, std::string_view method, std::string_view token,
                              const cv::Json& item, std::uint64_t now, const cv::SrRandom& random) {
  const cv::Json* given = cv::lenient::member(item, "settings");
  const cv::Json settings = given ? *given : cv::Json::object();
  const std::int64_t seconds = cv::lenient::i64_or(item, "seconds", cv::lenient::Int::Exact, 0);
  const std::int64_t count = cv::lenient::i64_or(item, "count", cv::lenient::Int::Exact, 0);
  if (method == "startMatch") return cv::start_match(state, token, settings, now);
  if (method == "startAnotherRound") return cv::start_another_round(state, token, settings, now);
  if (method == "pauseMatch") return cv::sr_pause_match(state, token, 0, false);
  if (method == "resumeMatch") return cv::sr_resume_match(state, token);
  if (method == "endMatch") return cv::sr_end_match(state, token, now, random);
  if (method == "reset" || method == "resetMatch") return cv::sr_reset(state, token, now);
  if (method == "endAll") return cv::sr_end_all(state, now, random);
  if (method == "pauseAll") return cv::sr_pause_all(state, now);
  if (method == "resumeAll") return cv::sr_resume_all(state, now);
  if (method == "addTime") return cv::sr_add_time(state, token, seconds);
  if (method == "markMatchEnded") cv::sr_mark_match_ended(state, token, now);
  if (method == "updateSettings") cv::sr_update_settings(state, token, settings, now);
  if (method == "setParticipantCount") cv::sr_set_participant_count(state, token, count);
  return {};
}

std::uint64_t g_random = 0;
std::uint64_t next_random() { return g_random = g_random * 6364136223846793005u + 1442695040888963407u; }

void check(const cv::SpinRoyaleState& state, const cv::SpinRoyaleOutputs& out) {
  for (const auto& item : out) {
    if (const auto* spin = std::get_if<cv::spin_royale::ServerSpin>(&item)) {
      if (!(spin->rotation >= 3600.0 && spin->rotation < 3960.0)) std::abort();
    }
  }
  for (const cv::GameEmit& emit : cv::spin_royale_output_emits(out)) (void)cv::json::dump(emit.payload);
  for (const auto& [token, preset] : state.presets) {
    if (preset.history.size() > cv::kSrHistoryLength) std::abort();
  }
}

// Time from a value: unsigned integers as they are, anything else a step.
std::uint64_t time_from(const cv::Json& v, std::uint64_t now) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) return now - 5000;  // a clock that stepped back (wraps near 0 on purpose)
  return now + 1000;
}

void snapshot_round_trip(const cv::SpinRoyaleState& state, std::uint64_t now) {
  const std::string text = cv::serialize_snapshot(cv::sr_build_snapshot(state, now));
  auto parsed = cv::parse_spin_royale_snapshot(text);
  if (!parsed) std::abort();
  cv::SpinRoyaleState restored = cv::sr_new_state(now);
  restored.persistence_on = false;
  cv::sr_restore_snapshot(restored, *parsed, now);
  if (cv::serialize_snapshot(cv::sr_build_snapshot(restored, now)) != text) std::abort();

  cv::SrHistoryFile history;
  for (const auto& [token, preset] : state.presets) {
    if (!preset.history.empty()) history.rings.emplace(token, preset.history);
  }
  auto read_back = cv::parse_spin_royale_history(cv::serialize_snapshot(history));
  if (!read_back) std::abort();
  cv::sr_restore_history(restored, *read_back);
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
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = input.find('\n');
  if (line_end == std::string_view::npos || line_end > 64) return 0;
  const std::string_view ops = input.substr(0, line_end);
  auto value = cv::json::parse(input.substr(line_end + 1));
  if (!value) return 0;
  std::vector<cv::Json> items;
  if (value->is_array() && !value->empty()) items.assign(value->begin(), value->end());
  else items.push_back(*value);

  g_random = size;
  const cv::SrRandom random = next_random;
  std::uint64_t now = 1'700'000'000'000;
  cv::SpinRoyaleState state = cv::sr_new_state(now);
  state.persistence_on = false;
  state.guard_on = !ops.empty() && (ops[0] & 1);

  for (std::size_t i = 0; i < ops.size(); ++i) {
    const auto op = static_cast<unsigned char>(ops[i]);
    const cv::Json& item = items[i % items.size()];
    const std::string_view token = kTokens[(op / 20) % 3];
    cv::SpinRoyaleOutputs out;
    switch (const unsigned kind = op % 20; kind) {
      case 14: cv::sr_accept_player_sync(state, token, item, now); break;
      case 15: out = cv::sr_game_tick(state, now = time_from(item, now), random); break;
      case 16: cv::sr_set_round_marker(state, token, now - (op / 20) * 1000); break;
      case 17:
        (void)cv::json::dump(cv::build_spin_entries(item, token, now));
        (void)cv::sr_write_game_state(state, token, now);
        (void)cv::sr_idle_sync_unrestorable(state, token, now);
        (void)cv::sr_sync_without_cut_slices(item, {"x#1", "1"});
        (void)cv::sr_manual_spent(item);
        break;
      case 18: (void)cv::sr_history_record(state, token, "manual", item, now); break;
      case 19: cv::sr_preset(state, token).pending_sync = item; break;
      default:
        out = control(state, kMethods[kind % kMethodCount], token, item, now, random);
        break;
    }
    check(state, out);
  }
  snapshot_round_trip(state, now);
  return 0;
}
