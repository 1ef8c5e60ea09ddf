// The snapshot types kept in the store files, with their writers and strict
// readers. Each type's field list (snapshots.cpp) gives the order written and
// the fields a reader requires; readers accept any order, ignore keys they do
// not know and refuse a field given twice.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "games/store_text.h"

namespace cv {

// ---- Board links ("board-links") ----

struct BoardChoice {
  std::string theme_id;
  std::string preset_token;
  Json params = Json::object();
  std::uint64_t updated_at = 0;
  bool operator==(const BoardChoice&) const = default;
};

using BoardLinks = std::map<std::string, BoardChoice>;  // game key -> choice

// ---- Spin Royale ("spin-royale"); every field may be absent ----

struct SrMatchSnapshot {
  Json settings;
  bool is_active = false;
  bool is_paused = false;
  std::int64_t time_left = 0;  // seconds
  std::int64_t participant_count = 0;
};

using TimedAmounts = std::vector<std::pair<std::uint64_t, double>>;  // (ms, amount)

struct Credit {
  double coins = 0;
  double max_single = 0;
  double gift_total = 0;
  double manual_total = 0;
  TimedAmounts gifts;
};

struct Pick {
  std::string landed_user;
  std::string landed_slot;
  std::vector<std::pair<std::string, std::string>> extras;
  std::uint64_t issued_ms = 0;
  bool result_seen = false;
  bool ended = false;
  bool elimination = false;
  std::string result_source;
};

struct GuardSnapshot {
  std::map<std::string, Credit> credits;  // user id -> credit
  std::optional<Pick> pick;
  std::optional<Pick> last_pick;
  std::optional<std::string> instant_winner;
  bool after_result = false;
  bool cold_boot_live = false;
  std::optional<double> min_instant_win;
  double max_min_bid = 0;
  TimedAmounts instant_history;
  TimedAmounts min_bid_history;
  Json round_rules;
  bool baseline_judged = false;
  bool spun_this_match = false;
};

struct SrSnapshot {
  std::map<std::string, SrMatchSnapshot> matches;
  std::map<std::string, Json> player_syncs;
  std::map<std::string, Json> player_syncs_prev;
  std::uint64_t saved_at = 0;
  std::map<std::string, GuardSnapshot> guard;
};

// ---- Spin Royale history ("spin-royale-history") ----

struct SrHistoryEntry {
  std::string id;
  std::uint64_t at = 0;
  std::string reason;
  std::uint64_t players = 0;
  std::uint64_t entries = 0;
  double coins = 0;
  Json snapshot;
};

struct SrHistoryFile {
  std::map<std::string, std::vector<SrHistoryEntry>> rings;  // newest first
  std::uint64_t saved_at = 0;
};

// ---- Disc Drop ("disc-drop") ----

using EntryCounts = std::vector<std::pair<std::string, std::int64_t>>;  // (user id, count)

struct DdMatchSnapshot {
  std::string token;
  Json settings;
  bool is_active = false;
  bool is_paused = false;
  std::string phase;
  std::int64_t round = 0;
  std::int64_t time_left = 0;
  std::int64_t join_time_left = 0;
  EntryCounts entries;
  std::vector<std::string> eliminated_this_round;
  std::vector<std::string> slot_layout;  // "SAFE" / "ELIMINATED"
  EntryCounts ball_assignments;          // (user id, slot index)
  std::optional<std::int64_t> buyback_ends_at;
  std::int64_t participant_count = 0;
  std::int64_t started_at = 0;
};

struct DdSnapshot {
  std::uint32_t version = 1;
  std::uint64_t saved_at = 0;
  std::vector<DdMatchSnapshot> matches;
  std::vector<std::pair<std::string, Json>> ball_syncs;  // (preset token, player sync)
  std::vector<std::string> dismissed;
};

// ---- Disc Drop champions ("disc-drop-champions") ----

struct Champion {
  std::string user_id;
  std::string name;
  std::optional<std::string> avatar;
  std::uint64_t wins = 0;
  std::uint64_t last_won_at = 0;
};

using ChampionBoard = std::vector<Champion>;  // board order, best first

// The champions file: every preset's board.
struct Snapshot {
  std::uint32_t version = 1;
  std::vector<std::pair<std::string, ChampionBoard>> boards;
};

// ---- Writers: the compact payload text ----

Json to_json(const BoardLinks& links);
Json to_json(const SrSnapshot& snapshot);
Json to_json(const SrHistoryFile& history);
Json to_json(const DdSnapshot& snapshot);
Json to_json(const Snapshot& snapshot);
Json to_json(const Champion& champion);
// An optional pick, null when empty.
Json serialize_pick_field(const std::optional<Pick>& pick);

template <typename T>
std::string serialize_snapshot(const T& snapshot);

// The two Spin Royale files put together from entries written one by one, so
// a game that keeps each preset's entries writes again only what changed.
// An entry is `"token":value`; a section is handed as pieces, each one entry
// or several in a row joined by commas. Given every entry in token order,
// the text joined is serialize_snapshot's to the byte. The pieces become
// pieces of the text as they are: the game may keep them for its next save.
std::string sr_snapshot_entry(std::string_view token, const SrMatchSnapshot& match);
std::string sr_snapshot_entry(std::string_view token, const Json& player_sync);
std::string sr_snapshot_entry(std::string_view token, const GuardSnapshot& guard);
std::string sr_history_entry(std::string_view token, const std::vector<SrHistoryEntry>& ring);

struct SrSnapshotEntries {
  std::vector<StorePiecePtr> matches;
  std::vector<StorePiecePtr> player_syncs;
  std::vector<StorePiecePtr> player_syncs_prev;
  std::vector<StorePiecePtr> guard;
};
StoreText serialize_sr_snapshot(SrSnapshotEntries entries, std::uint64_t saved_at);
StoreText serialize_sr_history(std::vector<StorePiecePtr> rings, std::uint64_t saved_at);

// ---- Readers: exactly one JSON value, the rules above; a failure says why ----

Result<BoardLinks> parse_board_links(std::string_view text);
Result<SrSnapshot> parse_spin_royale_snapshot(std::string_view text);
Result<SrHistoryFile> parse_spin_royale_history(std::string_view text);
Result<DdSnapshot> parse_disc_drop_snapshot(std::string_view text);
Result<Snapshot> parse_disc_drop_champions(std::string_view text);

// The reader matching a snapshot type, for code that is generic over the five.
template <typename T>
Result<T> parse_snapshot(std::string_view text);

}  // namespace cv
