// The end of a match: the wheel spins once the clock runs out or the host
// ends it. The page animates the spin; the service says when, how far the
// wheel turns and, while the guard is in force, which slice wins.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/json.h"
#include "games/snapshots.h"
#include "games/spin_royale/outputs.h"
#include "games/spin_royale/random.h"
#include "games/spin_royale/state.h"

namespace cv {

// Ends the match and spins, unless nobody joined or the page is still showing
// the result of a server pick (or holds its clock before a spin).
SpinRoyaleOutputs sr_spin_now(SpinRoyaleState& state, std::string_view token, std::uint64_t now,
                              const SrRandom& random = os_random_u64);

// Ten full turns plus a uniform angle: [3600, 3960) degrees.
double random_wheel_rotation(const SrRandom& random = os_random_u64);
// The page's spin command, with the server's picks when there are some.
Json sr_spin_command(std::uint64_t timestamp, const std::optional<Pick>& picks, double rotation);

// The page has just shown the result of the guard's pick.
bool sr_pick_pending(const SpinRoyaleState& state, std::string_view token, std::uint64_t now);
// The page holds its clock and has not spun this match.
bool sr_clock_held_unspun(const SpinRoyaleState& state, std::string_view token);

// The server's pick for a spin of the preset's wheel. While the guard is not
// in force for the preset there is none and a pick the record held is
// dropped. The draw itself (reuse of a pick in force, the pick log, the
// weighted pick) comes with the server picks; until then no pick is made.
std::optional<Pick> sr_compute_picks(SpinRoyaleState& state, std::string_view token, std::uint64_t now,
                                     std::optional<std::string_view> excluded_slot, const SrRandom& random);

}  // namespace cv
