/*
 * Counts slices per user, finds a repeated slice id, and matches a pick against a wheel that may
 * have changed since. The overloads taking a document parse it with sr_wheel_slices and pass the
 * slices on. Resolving a pick shares one `used` set across its winners so that no two get the same
 * slice id, while sr_pick_slice_owners erases the picked slices from its own list and looks at who
 * remains.
 */
#include "games/spin_royale/guard_wheel.h"

#include <algorithm>


namespace cv {

SrSliceCounts sr_slice_counts_by_user(const std::vector<WheelSlice>& slices) {
  // Sorted views, counted in runs: a map would cost an allocation per user,
  // and every spin request counts its wheel.
  std::vector<std::string_view> users;
  users.reserve(slices.size());
  for (const WheelSlice& slice : slices) users.push_back(slice.user_id);
  std::sort(users.begin(), users.end());
  SrSliceCounts out;
  std::size_t distinct = 0;
  // Counts where a new run starts, so `out` is reserved at its exact size: users a, a, b give 2
  // and the result (a, 2), (b, 1).
  for (std::size_t i = 0; i < users.size(); ++i) distinct += i == 0 || users[i] != users[i - 1];
  out.reserve(distinct);
  for (std::string_view user : users) {
    if (out.empty() || out.back().first != user) out.emplace_back(std::string(user), 0);
    ++out.back().second;
  }
  return out;
}

SrSliceCounts sr_slice_counts_by_user(const Json& doc) { return sr_slice_counts_by_user(sr_wheel_slices(doc)); }

std::optional<WheelSlice> sr_first_duplicate_slice(const Json& doc) {
  std::set<std::string_view> seen;
  std::vector<WheelSlice> slices = sr_wheel_slices(doc);
  for (WheelSlice& slice : slices) {
    // `seen` holds views into `slices`. The repeated id was not inserted, so moving its slice out
    // disturbs none of them.
    if (!seen.insert(slice.id).second) return std::move(slice);
  }
  return std::nullopt;
}

std::optional<std::string> take_unused_entry_id(const std::vector<WheelSlice>& slices,
                                                std::set<std::string, std::less<>>& used, std::string_view user,
                                                std::string_view slot) {
  const WheelSlice* chosen = nullptr;
  for (const WheelSlice& s : slices) {
    // The slot must also belong to `user`; an id that now belongs to someone else leads to the
    // user's first unused slice below.
    if (s.id == slot && s.user_id == user && !used.contains(s.id)) {
      chosen = &s;
      break;
    }
  }
  if (!chosen) {
    for (const WheelSlice& s : slices) {
      if (s.user_id == user && !used.contains(s.id)) {
        chosen = &s;
        break;
      }
    }
  }
  if (!chosen) return std::nullopt;
  used.insert(chosen->id);
  return chosen->id;
}

std::optional<Pick> sr_resolve_pick_slices(const Pick& pick, const Json& doc) {
  return sr_resolve_pick_slices(pick, sr_wheel_slices(doc));
}

std::optional<Pick> sr_resolve_pick_slices(const Pick& pick, const std::vector<WheelSlice>& slices) {
  std::set<std::string, std::less<>> used;
  Pick resolved;
  resolved.landed_user = pick.landed_user;
  // The landed winner goes first and so has first claim on its slot. If an extra names the same
  // user and slot, it gets that user's next unused slice, or the whole pick fails.
  auto landed = take_unused_entry_id(slices, used, pick.landed_user, pick.landed_slot);
  if (!landed) return std::nullopt;
  resolved.landed_slot = std::move(*landed);
  for (const auto& [user, slot] : pick.extras) {
    auto id = take_unused_entry_id(slices, used, user, slot);
    if (!id) return std::nullopt;
    resolved.extras.emplace_back(user, std::move(*id));
  }
  resolved.issued_ms = pick.issued_ms;
  resolved.elimination = pick.elimination;
  return resolved;
}

std::optional<std::string> sr_pick_slice_owners(const Json& doc, const Pick* pick) {
  std::vector<WheelSlice> slices = sr_wheel_slices(doc);
  // Cuts at most one slice per call. A matching id wins whoever owns it; the user is consulted
  // only when the id is gone from the wheel, and nothing is cut when neither matches.
  auto cut = [&](const std::string& user, const std::string& slot) {
    auto it = std::find_if(slices.begin(), slices.end(), [&](const WheelSlice& s) { return s.id == slot; });
    if (it == slices.end()) {
      it = std::find_if(slices.begin(), slices.end(), [&](const WheelSlice& s) { return s.user_id == user; });
    }
    if (it != slices.end()) slices.erase(it);
  };
  if (pick) {
    cut(pick->landed_user, pick->landed_slot);
    for (const auto& [user, slot] : pick->extras) cut(user, slot);
  }
  if (slices.empty()) return std::nullopt;
  // A reference into `slices` is enough, as nothing is erased after this point and the return
  // copies the text.
  const std::string& owner = slices.front().user_id;
  for (const WheelSlice& s : slices) {
    if (s.user_id != owner) return std::nullopt;
  }
  return owner;
}

}  // namespace cv
