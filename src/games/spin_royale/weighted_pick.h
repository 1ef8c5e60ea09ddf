// The server's own draw of a spin: the landed slice, weighted the way the
// round's settings weigh the wheel, and in multi-elimination rounds the extra
// slices to cut. Reads the page's sync and the settings; changes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "games/snapshots.h"
#include "games/spin_royale/random.h"
#include "games/spin_royale/sync_doc.h"

namespace cv {

// A uniform number in [0, 1) from the top 53 bits of one random value.
double random_unit_f64(const SrRandom& random = os_random_u64);

// A count setting of at least 1: a text's leading digits, a number as an
// integer; anything else (or no digits, or too large a text) 1.
std::uint64_t setting_positive_count(const Json& settings, std::string_view key);

// The draw on the sync's wheel; nothing for an empty wheel, or for an
// elimination round with fewer than two players.
std::optional<Pick> sr_weighted_pick(const Json& sync, const Json& settings, std::uint64_t issued_ms,
                                     const SrRandom& random = os_random_u64);
// The same on the wheel's slices (sr_wheel_slices).
std::optional<Pick> sr_weighted_pick(const std::vector<WheelSlice>& slices, const Json& settings,
                                     std::uint64_t issued_ms, const SrRandom& random = os_random_u64);

}  // namespace cv
