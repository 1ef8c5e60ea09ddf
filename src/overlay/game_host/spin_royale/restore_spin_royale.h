// Spin Royale's saved state put back at start-up, before any task can see
// it: the page syncs and guard records always, the matches only from a recent
// save, and each preset's history. Blocking (file reads).
#pragma once

#include <cstdint>
#include <optional>

#include "games/snapshots.h"
#include "games/spin_royale/state.h"

namespace cv::overlay::game {

// Reads the "spin-royale" and "spin-royale-history" store files into `state`,
// which start-up has prepared (saves on, the guard mode set) as of `start_ms`.
void restore_spin_royale(SpinRoyaleState& state, std::uint64_t start_ms);

// The same from files already read; none stands for a file that loaded nothing.
void restore_spin_royale_from(SpinRoyaleState& state, const std::optional<SrSnapshot>& snapshot,
                              const std::optional<SrHistoryFile>& history, std::uint64_t start_ms);

}  // namespace cv::overlay::game
