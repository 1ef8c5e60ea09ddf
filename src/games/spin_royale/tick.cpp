/*
 * Counts the match clocks down by the whole seconds passed since the last counted one, spins the
 * wheels whose clocks stand at zero, then queues saves. The index of active clocks is refreshed
 * from the touched tokens first, so the walk visits just the presets listed there. Spins wait
 * until that walk is over, and the saves come last so that they hold what the same call changed. A
 * call that counts no whole second returns before any of this.
 */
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
  // With the last attempt at 5000, a tick at 5999 is too early and one at 6000 is due.
  return now < attempted_at || now - attempted_at >= kSrSaveIntervalMs;
}

bool clock_may_run(const SrPreset& preset) { return preset.match && preset.match->is_active; }

// Brings the index up to date: only a touched preset can have changed.
void refresh_clocks(SpinRoyaleState& state) {
  SrClockIndex& clocks = state.clocks;
  if (clocks.look_at_all) {
    clocks.look_at_all = false;
    clocks.active.clear();
    for (auto& [token, preset] : state.presets) {
      preset.clock_listed = false;
      if (clock_may_run(preset)) clocks.active.insert(clocks.active.end(), token);
    }
    return;
  }
  for (std::string& token : clocks.touched) {
    auto it = state.presets.find(token);
    if (it != state.presets.end()) it->second.clock_listed = false;
    if (it != state.presets.end() && clock_may_run(it->second)) {
      clocks.active.insert(std::move(token));
    } else if (auto known = clocks.active.find(token); known != clocks.active.end()) {
      clocks.active.erase(known);
    }
  }
  clocks.touched.clear();
}

}  // namespace

SpinRoyaleOutputs sr_game_tick(SpinRoyaleState& state, std::uint64_t now, const SrRandom& random) {
  if (now < state.tick_base) {  // the clock stepped back: count from here, nothing passed
    state.tick_base = now;
    return {};
  }
  const std::uint64_t seconds = (now - state.tick_base) / 1000;
  if (seconds == 0) return {};
  // Adds just the counted seconds, so the remainder carries over: with base 10000 and now 12350, 2
  // seconds count and the base becomes 12000, keeping 350 ms.
  state.tick_base += seconds * 1000;

  const std::int64_t passed = sat::to_i64(seconds);
  refresh_clocks(state);
  std::vector<std::string> run_out;
  for (auto at = state.clocks.active.begin(); at != state.clocks.active.end();) {
    const std::string& token = *at;
    auto it = state.presets.find(token);
    if (it == state.presets.end()) {  // dropped without a touch
      at = state.clocks.active.erase(at);
      continue;
    }
    ++at;
    SrPreset& preset = it->second;
    if (!clock_may_run(preset)) continue;
    SrMatch& m = *preset.match;
    if (m.is_paused) continue;
    if (m.participant_count < lenient::i64_or(m.settings, "minParticipants", lenient::Int::Setting)) continue;
    if (m.time_left > 0) {
      m.time_left = std::max<std::int64_t>(sat::sub(m.time_left, passed), 0);
      sr_touch(state, token, preset);
      state.dirty = true;
    }
    // A clock already at 0 gets here too, so the match is handed to the spin again on each counted
    // second while it stays active, unpaused and filled.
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
    // Marks the attempt, not its success; the dirty flag is not cleared here.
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
