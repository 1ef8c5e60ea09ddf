// Disc Drop: the authoritative match record of each preset (phases, slot
// layouts, the last survivor), the last roster the page synced, persistence,
// and the output items the overlay server turns into emits. Plain functions
// over plain state; the caller owns the state and passes `now`.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/json.h"
#include "games/game_emit.h"
#include "games/snapshots.h"
#include "games/store_save.h"

namespace cv {

inline constexpr std::string_view kDdPhaseJoin = "JOIN";
inline constexpr std::string_view kDdPhaseSettle = "SETTLE";
inline constexpr std::string_view kDdPhasePreDrop = "PRE_DROP";
inline constexpr std::string_view kDdPhaseDrop = "DROP";
inline constexpr std::string_view kDdPhaseBuyback = "BUYBACK";
inline constexpr std::string_view kDdPhaseCelebration = "CELEBRATION";

enum class SlotKind { Safe, Eliminated };

std::string_view slot_kind_name(SlotKind kind);  // "SAFE" / "ELIMINATED"

struct DiscDropMatch {
  std::optional<std::int64_t> buyback_ends_at;  // ms
  std::string phase{kDdPhaseJoin};
  EntryCounts entries;  // players still in, with the entries the page counted
  std::vector<std::string> eliminated_this_round;
  std::vector<SlotKind> slot_layout;
  EntryCounts ball_assignments;  // (user id, slot index)
  Json settings = Json::object();
  std::int64_t round = 0;
  std::int64_t time_left = 0;       // buyback window, seconds
  std::int64_t join_time_left = 0;  // seconds
  std::int64_t participant_count = 0;
  std::int64_t started_at = 0;    // ms
  std::int64_t peak_entries = 0;  // most entries seen at a round end; not saved
  std::uint64_t opened = 0;       // which host start made it (0: none since the process began); not saved
  bool is_active = false;
  bool is_paused = false;
};

struct DiscDropState {
  std::map<std::string, DiscDropMatch, std::less<>> matches;
  std::map<std::string, Json, std::less<>> ball_syncs;  // last accepted player sync
  std::set<std::string, std::less<>> dismissed;         // reset by the host
  std::uint64_t tick_base = 0;
  std::uint64_t matches_opened = 0;  // host starts so far, numbering each match's `opened`
  std::uint64_t last_saved_at = 0;
  bool dirty = false;
  StoreSaves saves;  // what engine calls left for the host to hand to the store
};

struct DiscDropOutput {
  struct Start {
    Json settings;
    std::string token;
  };
  struct Paused {
    std::string token;
  };
  struct Resumed {
    std::string token;
  };
  struct Emit {
    Json payload;
    std::string token;
    std::string event;
  };
  struct Command {
    Json payload;
    std::string token;
    std::string name;  // "end" or "reset"
  };
  struct ResetLeaderboard {
    std::string token;
  };

  std::variant<Start, Paused, Resumed, Emit, Command, ResetLeaderboard> item;
};

using DiscDropOutputs = std::vector<DiscDropOutput>;

// ---- Numbers from settings and page documents, read as a page script would ----

// Absent/null, arrays and objects: NaN; bools 1/0; numeric texts (trimmed,
// empty = 0, "inf"/"nan" accepted); any other text NaN.
double disc_drop_to_number(const Json& value);
double disc_drop_number_or_zero(const Json& value);
// Whole values below 2^53 as JSON integers, others as floats, non-finite as null.
Json disc_drop_json_number(double x);

// "safeSlots" / "eliminatedSlots": 0 or not a number gives 2, below 2 gives 1.
std::int64_t slot_count_setting(const Json& settings, std::string_view key);
// Seconds of the join window: "minutes"/"seconds" when either key is there,
// else "joinWindowSeconds" (0 or not a number gives 60).
std::int64_t join_window_seconds(const Json& settings);
// At most 512 of each kind, safe first, then shuffled by the seeded generator
// the pages share.
std::vector<SlotKind> shuffled_slot_layout(std::int64_t safe, std::int64_t eliminated, std::uint32_t seed);

// ---- Match operations ----

DiscDropOutputs pause_disc_drop(DiscDropState& state, std::string_view token);
DiscDropOutputs resume_disc_drop(DiscDropState& state, std::string_view token);
void merge_disc_drop_settings(DiscDropState& state, std::string_view token, const Json& settings,
                              std::uint64_t now);
// (copy of the settings, is_active); none without a match.
std::optional<std::pair<Json, bool>> disc_drop_settings_snapshot(const DiscDropState& state,
                                                                 std::string_view token);
// A document replaces the stored sync; none removes it.
void store_disc_drop_player_sync(DiscDropState& state, std::string_view token,
                                 std::optional<Json> document);
std::optional<Json> disc_drop_player_sync_for(const DiscDropState& state, std::string_view token);
// The next round: new slot layout, emptied round lists.
DiscDropOutputs start_pre_drop(DiscDropState& state, std::string_view token);
// A closed buyback window: the last survivor wins, otherwise the next round.
DiscDropOutputs start_celebration(DiscDropState& state, std::string_view token, std::uint64_t now);
DiscDropOutputs end_disc_drop_match(DiscDropState& state, std::string_view token, std::uint64_t now);

// ---- Persistence ----
// The snapshot to save (or the removal of the file, when nothing is left).
// The host hands it to the store and tells the state how that went: `dirty`
// clears once the store takes it, and a failed save leaves it set.

StoreSave persist_disc_drop_now(DiscDropState& state, std::uint64_t now);
StoreSave save_disc_drop_state(DiscDropState& state, std::uint64_t now);
// The store took `save`: the state is no longer dirty.
void dd_note_saved(DiscDropState& state, const StoreSave& save);
// A save the store took could not be written after all.
void dd_note_unsaved(DiscDropState& state);
DdMatchSnapshot dd_match_snapshot_entry(std::string_view token, const DiscDropMatch& match);
std::pair<std::string, Json> ball_sync_entry(std::string_view token, const Json& document);
// The state after a restart: `dismissed` always; matches and syncs only from a
// version-1 snapshot saved within the last hour and not in the future.
DiscDropState restore_disc_drop_state(const std::optional<DdSnapshot>& snapshot, std::uint64_t now);

// ---- Views for queries and pages ----

// One object per active match, in map order.
Json disc_drop_state_json(const DiscDropState& state);
Json disc_drop_player_entry(const Json& player);
// The leaderboard built from a player sync.
Json disc_drop_player_sync_entries(const Json& document, std::string_view token, std::uint64_t now);

// ---- Output runner: what each item becomes ----

// The emits of one item, to be dispatched as one batch. The champion credit
// of a match end comes first and is the runner's (see disc_drop_champions.h).
GameEmits disc_drop_output_emits(const DiscDropOutput& output, std::uint64_t now);
// For a "reset" command: the time until which the preset's player syncs are refused.
std::optional<std::uint64_t> disc_drop_sync_hold_until(const DiscDropOutput& output, std::uint64_t now);

}  // namespace cv
