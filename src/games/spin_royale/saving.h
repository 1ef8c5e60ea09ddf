// Saving the Spin Royale state to the "spin-royale" store file and putting it
// back when the service starts. The snapshot is built by the state's owner
// and handed to the state's save sink; a failed save leaves `dirty` set
// (at once, or through the sink's owner) so the tick tries again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "games/snapshots.h"
#include "games/spin_royale/state.h"

namespace cv {

// A saved match is restored only when saved at most this long before the start.
inline constexpr std::uint64_t kSrRestoreWindowMs = 3'600'000;

void sr_mark_dirty_and_save(SpinRoyaleState& state, std::uint64_t now);
void sr_save_snapshot(SpinRoyaleState& state, std::uint64_t now);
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
