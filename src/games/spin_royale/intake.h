// Live gifts, likes and follows credited to the viewer in every preset's guard
// record, so that the guard can accept the coins the wheel page later adds for
// that viewer. Other live events pass by untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/json.h"
#include "games/spin_royale/state.h"

namespace cv {

// A credit keeps its newest gifts only.
inline constexpr std::size_t kSrCreditGifts = 32;

void sr_ingest_event(SpinRoyaleState& state, std::string_view event, const Json& data, std::uint64_t now);

}  // namespace cv
