// The wheel page's player-sync document as the engine reads it: the round's
// phase, emptiness, the wheel slices, and who spent what. Any other keys pass
// through untouched; any JSON shape is accepted.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace cv {

inline constexpr int kSrPhaseRunning = 0;
inline constexpr int kSrPhasePaused = 1;
inline constexpr int kSrPhaseComplete = 2;
inline constexpr int kSrPhaseIdle = 3;
inline constexpr int kSrPhaseNoSync = 255;  // no document: above every phase

int sr_sync_phase(const Json& doc);
// The phase, or kSrPhaseNoSync without a document.
inline int sr_sync_phase(const Json* doc) { return doc ? sr_sync_phase(*doc) : kSrPhaseNoSync; }

// No slices, no queue and no accumulated coins.
bool sr_sync_is_empty(const Json& doc);
std::uint64_t sr_player_count(const Json& doc);
std::optional<std::uint64_t> sr_players_len(const Json& doc);
// Trimmed non-empty ids of the wheel's players and of the queue.
std::set<std::string> sr_sync_user_ids(const Json& doc);

// One slice of the wheel; slices without an id get "{user}#{n}".
struct WheelSlice {
  std::string id;
  std::string user_id;
  double coins = 0;
  bool named = true;  // the id is the page's own, not "{user}#{n}"
};
std::vector<WheelSlice> sr_wheel_slices(const Json& doc);
// The slices of the wheel sr_sync_without_cut_slices leaves, as that wheel
// numbers them, without copying the document.
void sr_cut_slices(std::vector<WheelSlice>& slices, const std::set<std::string, std::less<>>& cut_ids);
std::uint64_t sr_slices_of_user(const Json& doc, std::string_view user);
// A copy whose "players" lacks the slices with these ids.
Json sr_sync_without_cut_slices(const Json& doc, const std::set<std::string, std::less<>>& cut_ids);

// Coins added by hand for `key`.
double sr_manual_spent_for(const Json& doc, std::string_view key);
// Every "grossSpent" entry: (trimmed key, whether real coins were spent).
std::vector<std::pair<std::string, bool>> sr_gross_spent_entries(const Json& doc);
std::set<std::string> sr_spent_totals(const Json& doc);
std::set<std::string> sr_manual_spent(const Json& doc);

}  // namespace cv
