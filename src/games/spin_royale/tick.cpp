#include "games/spin_royale/tick.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/lenient_json.h"
#include "common/saturating.h"
#include "games/spin_royale/coerce.h"
#include "games/spin_royale/history.h"
#include "games/spin_royale/saving.h"
#include "games/spin_royale/spins.h"

namespace cv {
namespace {

// An attempt from the future means the clock stepped back: waiting for the
// clock to catch up would leave the state unsaved for as long.
bool attempt_is_old(std::uint64_t attempted_at, std::uint64_t now) {
  return now < attempted_at || now - attempted_at >= kSrSaveIntervalMs;
}

}  // namespace

SpinRoyaleOutputs sr_game_tick(SpinRoyaleState& state, std::uint64_t now, const SrRandom& random) {
  if (now < state.tick_base) {  // the clock stepped back: count from here, nothing passed
    state.tick_base = now;
    return {};
  }
  const std::uint64_t seconds = (now - state.tick_base) / 1000;
  if (seconds == 0) return {};
  state.tick_base += seconds * 1000;

  const std::int64_t passed = sat::to_i64(seconds);
  std::vector<std::string> run_out;
  for (auto& [token, preset] : state.presets) {
    if (!preset.match) continue;
    SrMatch& m = *preset.match;
    if (!m.is_active || m.is_paused) continue;
    if (m.participant_count < lenient::i64_or(m.settings, "minParticipants", lenient::Int::Setting)) continue;
    if (m.time_left > 0) {
      m.time_left = std::max<std::int64_t>(sat::sub(m.time_left, passed), 0);
      sr_touch(state, token, preset);
      state.dirty = true;
    }
    if (m.time_left == 0 && lenient::truthy(lenient::member(m.settings, "autoSpin"), lenient::Truth::Script)) {
      run_out.push_back(token);
    }
  }
  SpinRoyaleOutputs out;
  for (const std::string& token : run_out) {
    SpinRoyaleOutputs items = sr_spin_now(state, token, now, random);
    std::move(items.begin(), items.end(), std::back_inserter(out));
  }

  if (state.dirty && attempt_is_old(state.saved_at, now)) {
    state.saved_at = now;
    state.saves.put(sr_save_snapshot(state, now));
  }
  if (state.history_dirty && attempt_is_old(state.history_saved_at, now)) {
    state.history_saved_at = now;
    state.saves.put(sr_save_history(state, now));
  }
  return out;
}

}  // namespace cv
