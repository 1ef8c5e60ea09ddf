// The wheel as the picks see it: slice counts per user, the first duplicate
// slice, and a pick laid onto another copy of the wheel. The judgement of
// page syncs reads wheels through guard_sync_read.h.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/json.h"
#include "games/snapshots.h"
#include "games/spin_royale/sync_doc.h"

namespace cv {

// (user id, number of wheel slices), sorted by user id.
using SrSliceCounts = std::vector<std::pair<std::string, std::uint64_t>>;

SrSliceCounts sr_slice_counts_by_user(const Json& doc);
SrSliceCounts sr_slice_counts_by_user(const std::vector<WheelSlice>& slices);

// The first slice whose id an earlier slice already has.
std::optional<WheelSlice> sr_first_duplicate_slice(const Json& doc);

// The slice `slot` of `user` when unused, else the user's first unused slice;
// marked used. Nothing when the user has no unused slice.
std::optional<std::string> take_unused_entry_id(const std::vector<WheelSlice>& slices,
                                                std::set<std::string, std::less<>>& used, std::string_view user,
                                                std::string_view slot);
// The pick laid onto the document's wheel; nothing when a picked user has no slice left.
std::optional<Pick> sr_resolve_pick_slices(const Pick& pick, const Json& doc);
std::optional<Pick> sr_resolve_pick_slices(const Pick& pick, const std::vector<WheelSlice>& slices);
// The one user left on the wheel once the pick's slices are cut (all slices without a pick).
std::optional<std::string> sr_pick_slice_owners(const Json& doc, const Pick* pick);

}  // namespace cv
