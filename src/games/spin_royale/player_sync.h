// Taking in a page's player sync once the overlay server has accepted it (the
// guard's judgement, when in force, comes first and is the caller's).
#pragma once

#include <cstdint>
#include <string_view>

#include "common/json.h"
#include "games/spin_royale/state.h"

namespace cv {

// A round-end mark at most this old makes the next accepted sync a "result" entry.
inline constexpr std::uint64_t kSrResultWindowMs = 10'000;

// Stores the document as the preset's sync (keeping the last roster aside
// when the new one has no players), tracks the preset, and consumes the
// round-end mark, recording the wheel as the round's result when it is fresh.
void sr_accept_player_sync(SpinRoyaleState& state, std::string_view token, Json doc, std::uint64_t now);

}  // namespace cv
