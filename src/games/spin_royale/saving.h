// Saving the Spin Royale state to the "spin-royale" store file and putting it
// back when the service starts. The snapshot is built by the state's owner,
// who hands it to the store and tells the state how that went: `dirty`
// clears once the store takes a save, and a failed one leaves it set (or
// sets it again) so the tick tries again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "games/snapshots.h"
#include "games/store_save.h"
#include "games/spin_royale/state.h"

namespace cv {

// A saved match is restored only when saved at most this long before the start.
inline constexpr std::uint64_t kSrRestoreWindowMs = 3'600'000;

// The snapshot to save; none while saves are off.
std::optional<StoreSave> sr_mark_dirty_and_save(SpinRoyaleState& state, std::uint64_t now);
std::optional<StoreSave> sr_save_snapshot(SpinRoyaleState& state, std::uint64_t now);
// The store took `save` (either file's): its file is no longer dirty.
void sr_note_saved(SpinRoyaleState& state, const StoreSave& save);
// A save the store took could not be written after all.
void sr_note_unsaved(SpinRoyaleState& state, std::string_view store);
SrSnapshot sr_build_snapshot(const SpinRoyaleState& state, std::uint64_t now);
// The text sr_build_snapshot's snapshot is written as, from each preset's
// entries as last written; only the presets touched since are written again.
StoreText sr_snapshot_pieces(SpinRoyaleState& state, std::uint64_t now);
std::string sr_snapshot_text(SpinRoyaleState& state, std::uint64_t now);  // joined

// Fills a new state from the loaded snapshot: syncs and guard records always,
// the matches only from a snapshot saved within the last hour and not in the
// future. The tick counts from `now`, so a restored match keeps its clock.
void sr_restore_snapshot(SpinRoyaleState& state, const std::optional<SrSnapshot>& snapshot, std::uint64_t now);

}  // namespace cv
