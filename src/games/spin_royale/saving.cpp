#include "games/spin_royale/saving.h"

#include "games/store.h"

namespace cv {

void sr_mark_dirty_and_save(SpinRoyaleState& state, std::uint64_t now) {
  state.dirty = true;
  state.saved_at = now;
  sr_save_snapshot(state, now);
}

SrSnapshot sr_build_snapshot(const SpinRoyaleState& state, std::uint64_t now) {
  SrSnapshot snapshot;
  for (const auto& [token, m] : state.matches) {
    snapshot.matches.emplace(token, SrMatchSnapshot{m.settings, m.is_active, m.is_paused, m.time_left,
                                                    m.participant_count});
  }
  snapshot.player_syncs.insert(state.player_syncs.begin(), state.player_syncs.end());
  snapshot.player_syncs_prev.insert(state.player_syncs_prev.begin(), state.player_syncs_prev.end());
  snapshot.saved_at = now;
  for (const auto& [token, record] : state.guards) snapshot.guard.emplace(token, guard_snapshot_of(record));
  return snapshot;
}

void sr_save_snapshot(SpinRoyaleState& state, std::uint64_t now) {
  if (!state.persistence_on) return;
  if (save_through(state.save_sink, kSpinRoyaleStore, serialize_snapshot(sr_build_snapshot(state, now)))) {
    state.dirty = false;
    state.saved_at = now;
  }
}

void sr_restore_snapshot(SpinRoyaleState& state, const std::optional<SrSnapshot>& snapshot, std::uint64_t now) {
  state.tick_base = now;
  if (!snapshot) return;
  state.player_syncs.clear();
  state.player_syncs.insert(snapshot->player_syncs.begin(), snapshot->player_syncs.end());
  state.player_syncs_prev.clear();
  state.player_syncs_prev.insert(snapshot->player_syncs_prev.begin(), snapshot->player_syncs_prev.end());
  for (const auto& [token, saved] : snapshot->guard) apply_guard_snapshot(sr_guard_record(state, token), saved);
  // A saved game stays the host's preset even when its match is too old to resume.
  for (const auto& [token, saved] : snapshot->matches) state.host_presets.insert(token);
  const bool fresh = snapshot->saved_at <= now && now - snapshot->saved_at <= kSrRestoreWindowMs;
  if (!fresh) return;
  for (const auto& [token, saved] : snapshot->matches) {
    SrMatch match;
    match.settings = saved.settings;
    match.time_left = saved.time_left;
    match.participant_count = saved.participant_count;
    match.is_active = saved.is_active;
    match.is_paused = saved.is_paused;
    state.matches.insert_or_assign(token, std::move(match));
  }
}

}  // namespace cv
