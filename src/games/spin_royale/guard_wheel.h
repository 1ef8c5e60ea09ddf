// The wheel as the guard and the picks see it: coins per user on the wheel and
// in the queue, slice counts, the groups two wheels are compared by, and a
// pick laid onto another copy of the wheel.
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

using SrCoinsByUser = std::map<std::string, double, std::less<>>;
// (user id, number of wheel slices), sorted by user id.
using SrSliceCounts = std::vector<std::pair<std::string, std::uint64_t>>;

// Queued coins per user ("pendingQueue"), each element at least 0.
SrCoinsByUser sync_coins_by_user(const Json& doc);
// Queued coins plus the wheel's coins (each slice at least 0) per user.
SrCoinsByUser sr_total_coins_by_user(const Json& doc);
SrSliceCounts sr_slice_counts_by_user(const Json& doc);
SrSliceCounts sr_slice_counts_by_user(const std::vector<WheelSlice>& slices);

// The viewer a dashboard slice was added for: "manual_{slug}" gives the slug.
std::optional<std::string> manual_player_suffix(std::string_view id);
// The first slice whose id an earlier slice already has.
std::optional<WheelSlice> sr_first_duplicate_slice(const Json& doc);

// One user's share of a wheel: slices, and coins and queued coins in thousandths.
struct SrSliceGroup {
  std::string user;
  std::uint64_t slices = 0;
  std::int64_t coins_milli = 0;
  std::int64_t queued_milli = 0;
  auto operator<=>(const SrSliceGroup&) const = default;
};
std::vector<SrSliceGroup> sr_slice_groups(const std::vector<WheelSlice>& slices, const SrCoinsByUser& queued);

// The slice `slot` of `user` when unused, else the user's first unused slice;
// marked used. Nothing when the user has no unused slice.
std::optional<std::string> take_unused_entry_id(const std::vector<WheelSlice>& slices,
                                                std::set<std::string, std::less<>>& used, std::string_view user,
                                                std::string_view slot);
// The pick laid onto the document's wheel; nothing when a picked user has no slice left.
std::optional<Pick> sr_resolve_pick_slices(const Pick& pick, const Json& doc);
// The one user left on the wheel once the pick's slices are cut (all slices without a pick).
std::optional<std::string> sr_pick_slice_owners(const Json& doc, const Pick* pick);

}  // namespace cv
