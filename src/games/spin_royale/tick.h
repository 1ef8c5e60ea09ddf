// Spin Royale's part of the 200 ms game tick: match clocks count whole
// seconds, a clock that runs out spins the wheel when the match auto-spins,
// and dirty state is saved at most once a second.
#pragma once

#include <cstdint>

#include "games/spin_royale/outputs.h"
#include "games/spin_royale/random.h"
#include "games/spin_royale/state.h"

namespace cv {

inline constexpr std::uint64_t kSrSaveIntervalMs = 1'000;

SpinRoyaleOutputs sr_game_tick(SpinRoyaleState& state, std::uint64_t now, const SrRandom& random = os_random_u64);

}  // namespace cv
