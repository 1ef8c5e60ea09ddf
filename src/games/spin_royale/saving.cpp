/*
 * Turns the presets into the snapshot store's text and puts a loaded snapshot back into them. A
 * save runs through sr_snapshot_pieces, which refreshes the kept rows and then serializes them
 * section by section, while sr_build_snapshot gathers the same content from every preset. Building
 * a save leaves the dirty flag alone; sr_note_saved clears it afterwards.
 */
#include "games/spin_royale/saving.h"

#include <cassert>

#include "games/spin_royale/kept_update.h"

namespace cv {
namespace {

SrMatchSnapshot match_snapshot_of(const SrMatch& m) {
  return SrMatchSnapshot{m.settings, m.is_active, m.is_paused, m.time_left, m.participant_count};
}

// The file's sections of entries, in SrSnapshotEntries's order.
enum Section : std::size_t { kMatches, kPlayerSyncs, kPlayerSyncsPrev, kGuard };

// A part the preset lacks leaves its section unset. Anything added here must also go into
// sr_build_snapshot, or the assert in sr_save_snapshot fails.
KeptEntries::Entries snapshot_entries(std::string_view token, const SrPreset& preset) {
  KeptEntries::Entries out;
  if (preset.match) out[kMatches] = sr_snapshot_entry(token, match_snapshot_of(*preset.match));
  if (preset.player_sync) out[kPlayerSyncs] = sr_snapshot_entry(token, *preset.player_sync);
  if (preset.player_sync_prev) out[kPlayerSyncsPrev] = sr_snapshot_entry(token, *preset.player_sync_prev);
  if (preset.guard) out[kGuard] = sr_snapshot_entry(token, guard_snapshot_of(*preset.guard));
  return out;
}

}  // namespace

std::optional<StoreSave> sr_mark_dirty_and_save(SpinRoyaleState& state, std::uint64_t now) {
  // Set even when saves are off and nothing is returned, so the change stays marked as unsaved.
  state.dirty = true;
  state.saved_at = now;
  return sr_save_snapshot(state, now);
}

SrSnapshot sr_build_snapshot(const SpinRoyaleState& state, std::uint64_t now) {
  SrSnapshot snapshot;
  for (const auto& [token, preset] : state.presets) {
    if (const auto& m = preset.match) {
      snapshot.matches.emplace(token, match_snapshot_of(*m));
    }
    if (preset.player_sync) snapshot.player_syncs.emplace(token, *preset.player_sync);
    if (preset.player_sync_prev) snapshot.player_syncs_prev.emplace(token, *preset.player_sync_prev);
    if (preset.guard) snapshot.guard.emplace(token, guard_snapshot_of(*preset.guard));
  }
  snapshot.saved_at = now;
  return snapshot;
}

StoreText sr_snapshot_pieces(SpinRoyaleState& state, std::uint64_t now) {
  sr_update_kept(state, &SrKeptFiles::snapshot, &SrSaveMarks::snapshot_listed, snapshot_entries);
  KeptEntries& kept = state.kept.snapshot.entries;
  return serialize_sr_snapshot(SrSnapshotEntries{kept.pieces(kMatches), kept.pieces(kPlayerSyncs),
                                                 kept.pieces(kPlayerSyncsPrev), kept.pieces(kGuard)},
                               now);
}

std::string sr_snapshot_text(SpinRoyaleState& state, std::uint64_t now) {
  return sr_snapshot_pieces(state, now).joined();
}

std::optional<StoreSave> sr_save_snapshot(SpinRoyaleState& state, std::uint64_t now) {
  if (!state.persistence_on) return std::nullopt;
  StoreText text = sr_snapshot_pieces(state, now);
  // Compares the text made from kept rows with one built from scratch. A preset changed without a
  // touch keeps its old row and shows up here, in builds with asserts on.
  assert(text.joined() == serialize_snapshot(sr_build_snapshot(state, now)) && "a preset changed without a touch");
  return StoreSave{kSpinRoyaleStore, std::move(text), now};
}

void sr_note_saved(SpinRoyaleState& state, const StoreSave& save) {
  if (save.store == kSpinRoyaleStore) {
    state.dirty = false;
    state.saved_at = save.at;
  } else if (save.store == kSpinRoyaleHistoryStore) {
    state.history_dirty = false;
    state.history_saved_at = save.at;
  }
}

void sr_note_unsaved(SpinRoyaleState& state, std::string_view store) {
  if (store == kSpinRoyaleStore) state.dirty = true;
  if (store == kSpinRoyaleHistoryStore) state.history_dirty = true;
}

void sr_restore_snapshot(SpinRoyaleState& state, const std::optional<SrSnapshot>& snapshot, std::uint64_t now) {
  // Set before the early return, so the tick counts from now even when there is no snapshot.
  state.tick_base = now;
  if (!snapshot) return;
  for (auto& [token, preset] : state.presets) {
    // Touched before the syncs go, so the next save rewrites this preset's row, or removes it if
    // the preset is erased below.
    sr_touch(state, token, preset);
    preset.player_sync.reset();
    preset.player_sync_prev.reset();
  }
  std::erase_if(state.presets, [](const auto& entry) { return entry.second.empty(); });
  for (const auto& [token, sync] : snapshot->player_syncs) sr_preset(state, token).player_sync = sync;
  for (const auto& [token, sync] : snapshot->player_syncs_prev) sr_preset(state, token).player_sync_prev = sync;
  for (const auto& [token, saved] : snapshot->guard) apply_guard_snapshot(sr_guard_record(state, token), saved);
  // A saved game stays the host's preset even when its match is too old to resume.
  for (const auto& [token, saved] : snapshot->matches) sr_preset(state, token).host_named = true;
  // The first test keeps the unsigned subtraction from wrapping when saved_at lies in the future.
  // With now at 5,000,000, a snapshot from 1,400,000 is exactly 3,600,000 old and still fresh; one
  // from 1,399,999 is not.
  const bool fresh = snapshot->saved_at <= now && now - snapshot->saved_at <= kSrRestoreWindowMs;
  if (!fresh) return;
  for (const auto& [token, saved] : snapshot->matches) {
    // Only the five saved fields are carried over; the rest of the match starts from its defaults.
    SrMatch match;
    match.settings = saved.settings;
    match.time_left = saved.time_left;
    match.participant_count = saved.participant_count;
    match.is_active = saved.is_active;
    match.is_paused = saved.is_paused;
    sr_preset(state, token).match = std::move(match);
  }
}

}  // namespace cv
