// The guard's judgement of a page's player sync: what the service itself saw
// (live credits, its pick, dashboard removals, who was on the wheel) either
// explains the new wheel, which then becomes the baseline, or it does not, and
// the judgement names what it cannot explain.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "games/spin_royale/state.h"

namespace cv {

// Fails with a finding unless the sync is accepted or absorbed. The caller
// keeps the sync itself and enforces a finding. A finding leaves the record as it
// was, apart from the round's first absorbed or rejected text and the late
// count; the sync is then not counted.
Result<void> sr_guard_judge_sync(SpinRoyaleState& state, std::string_view token, const Json& sync, std::uint64_t now,
                                 std::string_view peer);

// At most this many absorbed findings wait for the overlay to report them.
inline constexpr std::size_t kSrAbsorbedFindingsLength = 1024;

}  // namespace cv
