// Writers and strict readers of the snapshot types. Spin Royale's family reads
// every absent field as empty; Disc Drop's and the champions' have required
// fields, so a file missing one restores nothing rather than half a match.
#include "games/snapshots.h"

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "games/snapshot_reader.h"

namespace cv {

using snapshot_read::Context;
using snapshot_read::Fields;

namespace {

Json to_json(const BoardChoice& choice);
Json to_json(const SrMatchSnapshot& match);
Json to_json(const Credit& credit);
Json to_json(const Pick& pick);
Json to_json(const GuardSnapshot& guard);
Json to_json(const SrHistoryEntry& entry);
Json to_json(const std::vector<SrHistoryEntry>& ring);
Json to_json(const DdMatchSnapshot& match);

// A double as the writer keeps it: always a float, so 2.0 stays "2.0".
Json number(double v) { return Json(v); }

Json timed_amounts(const TimedAmounts& list) {
  Json out = Json::array();
  for (const auto& [at, amount] : list) out.push_back(Json::array({at, number(amount)}));
  return out;
}

Json entry_counts(const EntryCounts& list) {
  Json out = Json::array();
  for (const auto& [id, count] : list) out.push_back(Json::array({id, count}));
  return out;
}

template <typename T>
Json map_of(const std::map<std::string, T>& map) {
  Json out = Json::object();
  for (const auto& [key, value] : map) out[key] = to_json(value);
  return out;
}

Json map_of(const std::map<std::string, Json>& map) {
  Json out = Json::object();
  for (const auto& [key, value] : map) out[key] = value;
  return out;
}

Json to_json(const BoardChoice& choice) {
  return Json{{"themeId", choice.theme_id},
              {"presetToken", choice.preset_token},
              {"params", choice.params},
              {"updatedAt", choice.updated_at}};
}

Json to_json(const SrMatchSnapshot& match) {
  return Json{{"settings", match.settings},
              {"is_active", match.is_active},
              {"is_paused", match.is_paused},
              {"time_left", match.time_left},
              {"participant_count", match.participant_count}};
}

Json to_json(const Credit& credit) {
  return Json{{"coins", number(credit.coins)},
              {"max_single", number(credit.max_single)},
              {"gift_total", number(credit.gift_total)},
              {"manual_total", number(credit.manual_total)},
              {"gifts", timed_amounts(credit.gifts)}};
}

Json to_json(const Pick& pick) {
  Json extras = Json::array();
  for (const auto& [a, b] : pick.extras) extras.push_back(Json::array({a, b}));
  return Json{{"landed_user", pick.landed_user},
              {"landed_slot", pick.landed_slot},
              {"extras", std::move(extras)},
              {"issued_ms", pick.issued_ms},
              {"result_seen", pick.result_seen},
              {"ended", pick.ended},
              {"elimination", pick.elimination},
              {"result_source", pick.result_source}};
}

Json to_json(const GuardSnapshot& guard) {
  return Json{{"credits", map_of(guard.credits)},
              {"pick", serialize_pick_field(guard.pick)},
              {"last_pick", serialize_pick_field(guard.last_pick)},
              {"instant_winner", guard.instant_winner ? Json(*guard.instant_winner) : Json(nullptr)},
              {"after_result", guard.after_result},
              {"cold_boot_live", guard.cold_boot_live},
              {"min_instant_win", guard.min_instant_win ? number(*guard.min_instant_win) : Json(nullptr)},
              {"max_min_bid", number(guard.max_min_bid)},
              {"instant_history", timed_amounts(guard.instant_history)},
              {"min_bid_history", timed_amounts(guard.min_bid_history)},
              {"round_rules", guard.round_rules},
              {"baseline_judged", guard.baseline_judged},
              {"spun_this_match", guard.spun_this_match}};
}

Json to_json(const SrHistoryEntry& entry) {
  return Json{{"id", entry.id},
              {"at", entry.at},
              {"reason", entry.reason},
              {"players", entry.players},
              {"entries", entry.entries},
              {"coins", number(entry.coins)},
              {"snapshot", entry.snapshot}};
}

Json to_json(const std::vector<SrHistoryEntry>& ring) {
  Json out = Json::array();
  for (const auto& entry : ring) out.push_back(to_json(entry));
  return out;
}

Json to_json(const DdMatchSnapshot& match) {
  return Json{{"token", match.token},
              {"settings", match.settings},
              {"is_active", match.is_active},
              {"is_paused", match.is_paused},
              {"phase", match.phase},
              {"round", match.round},
              {"time_left", match.time_left},
              {"join_time_left", match.join_time_left},
              {"entries", entry_counts(match.entries)},
              {"eliminated_this_round", match.eliminated_this_round},
              {"slot_layout", match.slot_layout},
              {"ball_assignments", entry_counts(match.ball_assignments)},
              {"buyback_ends_at", match.buyback_ends_at ? Json(*match.buyback_ends_at) : Json(nullptr)},
              {"participant_count", match.participant_count},
              {"started_at", match.started_at}};
}

}  // namespace

Json serialize_pick_field(const std::optional<Pick>& pick) {
  return pick ? to_json(*pick) : Json(nullptr);
}

Json to_json(const Champion& champion) {
  return Json{{"userId", champion.user_id},
              {"name", champion.name},
              {"avatar", champion.avatar ? Json(*champion.avatar) : Json(nullptr)},
              {"wins", champion.wins},
              {"lastWonAt", champion.last_won_at}};
}

Json to_json(const BoardLinks& links) { return map_of(links); }

Json to_json(const SrSnapshot& snapshot) {
  return Json{{"matches", map_of(snapshot.matches)},
              {"player_syncs", map_of(snapshot.player_syncs)},
              {"player_syncs_prev", map_of(snapshot.player_syncs_prev)},
              {"saved_at", snapshot.saved_at},
              {"guard", map_of(snapshot.guard)}};
}

Json to_json(const SrHistoryFile& history) {
  return Json{{"rings", map_of(history.rings)}, {"saved_at", history.saved_at}};
}

Json to_json(const DdSnapshot& snapshot) {
  Json matches = Json::array();
  for (const auto& match : snapshot.matches) matches.push_back(to_json(match));
  Json syncs = Json::array();
  for (const auto& [token, doc] : snapshot.ball_syncs) syncs.push_back(Json::array({token, doc}));
  return Json{{"version", snapshot.version},
              {"saved_at", snapshot.saved_at},
              {"matches", std::move(matches)},
              {"ball_syncs", std::move(syncs)},
              {"dismissed", snapshot.dismissed}};
}

Json to_json(const Snapshot& snapshot) {
  Json boards = Json::array();
  for (const auto& [token, board] : snapshot.boards) {
    Json list = Json::array();
    for (const auto& champion : board) list.push_back(to_json(champion));
    boards.push_back(Json::array({token, std::move(list)}));
  }
  return Json{{"version", snapshot.version}, {"boards", std::move(boards)}};
}

template <typename T>
std::string serialize_snapshot(const T& snapshot) {
  return json::dump(to_json(snapshot));
}

template std::string serialize_snapshot(const BoardLinks&);
template std::string serialize_snapshot(const SrSnapshot&);
template std::string serialize_snapshot(const SrHistoryFile&);
template std::string serialize_snapshot(const DdSnapshot&);
template std::string serialize_snapshot(const Snapshot&);

// ---- Readers. Found by argument-dependent lookup from the generic readers
// of lists, pairs, maps and optionals. ----

bool read(const Json& v, BoardChoice& out, Context& ctx) {
  return Fields(v, ctx)
      .required("themeId", out.theme_id)
      .required("presetToken", out.preset_token)
      .optional("params", out.params)
      .optional("updatedAt", out.updated_at)
      .ok() &&
      (out.params.is_object() || ctx.fail("field `params`: expected an object"));
}

bool read(const Json& v, SrMatchSnapshot& out, Context& ctx) {
  return Fields(v, ctx)
      .optional("settings", out.settings)
      .optional("is_active", out.is_active)
      .optional("is_paused", out.is_paused)
      .optional("time_left", out.time_left)
      .optional("participant_count", out.participant_count)
      .ok();
}

bool read(const Json& v, Credit& out, Context& ctx) {
  return Fields(v, ctx)
      .optional("coins", out.coins)
      .optional("max_single", out.max_single)
      .optional("gift_total", out.gift_total)
      .optional("manual_total", out.manual_total)
      .optional("gifts", out.gifts)
      .ok();
}

bool read(const Json& v, Pick& out, Context& ctx) {
  return Fields(v, ctx)
      .optional("landed_user", out.landed_user)
      .optional("landed_slot", out.landed_slot)
      .optional("extras", out.extras)
      .optional("issued_ms", out.issued_ms)
      .optional("result_seen", out.result_seen)
      .optional("ended", out.ended)
      .optional("elimination", out.elimination)
      .optional("result_source", out.result_source)
      .ok();
}

bool read(const Json& v, GuardSnapshot& out, Context& ctx) {
  return Fields(v, ctx)
      .optional("credits", out.credits)
      .optional("pick", out.pick)
      .optional("last_pick", out.last_pick)
      .optional("instant_winner", out.instant_winner)
      .optional("after_result", out.after_result)
      .optional("cold_boot_live", out.cold_boot_live)
      .optional("min_instant_win", out.min_instant_win)
      .optional("max_min_bid", out.max_min_bid)
      .optional("instant_history", out.instant_history)
      .optional("min_bid_history", out.min_bid_history)
      .optional("round_rules", out.round_rules)
      .optional("baseline_judged", out.baseline_judged)
      .optional("spun_this_match", out.spun_this_match)
      .ok();
}

bool read(const Json& v, SrSnapshot& out, Context& ctx) {
  return Fields(v, ctx)
      .optional("matches", out.matches)
      .optional("player_syncs", out.player_syncs)
      .optional("player_syncs_prev", out.player_syncs_prev)
      .optional("saved_at", out.saved_at)
      .optional("guard", out.guard)
      .ok();
}

bool read(const Json& v, SrHistoryEntry& out, Context& ctx) {
  return Fields(v, ctx)
      .optional("id", out.id)
      .optional("at", out.at)
      .optional("reason", out.reason)
      .optional("players", out.players)
      .optional("entries", out.entries)
      .optional("coins", out.coins)
      .optional("snapshot", out.snapshot)
      .ok();
}

bool read(const Json& v, SrHistoryFile& out, Context& ctx) {
  return Fields(v, ctx).optional("rings", out.rings).optional("saved_at", out.saved_at).ok();
}

bool read(const Json& v, DdMatchSnapshot& out, Context& ctx) {
  return Fields(v, ctx)
      .required("token", out.token)
      .required("settings", out.settings)
      .required("is_active", out.is_active)
      .required("is_paused", out.is_paused)
      .required("phase", out.phase)
      .required("round", out.round)
      .required("time_left", out.time_left)
      .required("join_time_left", out.join_time_left)
      .required("entries", out.entries)
      .required("eliminated_this_round", out.eliminated_this_round)
      .required("slot_layout", out.slot_layout)
      .required("ball_assignments", out.ball_assignments)
      .optional("buyback_ends_at", out.buyback_ends_at)
      .required("participant_count", out.participant_count)
      .required("started_at", out.started_at)
      .ok();
}

bool read(const Json& v, DdSnapshot& out, Context& ctx) {
  return Fields(v, ctx)
      .required("version", out.version)
      .required("saved_at", out.saved_at)
      .required("matches", out.matches)
      .required("ball_syncs", out.ball_syncs)
      .optional("dismissed", out.dismissed)
      .ok();
}

bool read(const Json& v, Champion& out, Context& ctx) {
  return Fields(v, ctx)
      .required("userId", out.user_id)
      .required("name", out.name)
      .optional("avatar", out.avatar)
      .required("wins", out.wins)
      .required("lastWonAt", out.last_won_at)
      .ok();
}

bool read(const Json& v, Snapshot& out, Context& ctx) {
  return Fields(v, ctx).required("version", out.version).required("boards", out.boards).ok();
}

namespace {

template <typename T>
std::optional<T> parse_typed(std::string_view text, std::string* error) {
  json::Reader reader(text, json::Duplicates::Keep);
  Json value;
  if (!reader.read_document(value)) {
    if (error) *error = reader.error().text();
    return std::nullopt;
  }
  Context ctx;
  T out{};
  if (!read(value, out, ctx)) {
    if (error) *error = ctx.error.empty() ? "unreadable" : ctx.error;
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::optional<BoardLinks> parse_board_links(std::string_view text, std::string* error) {
  return parse_typed<BoardLinks>(text, error);
}

std::optional<SrSnapshot> parse_spin_royale_snapshot(std::string_view text, std::string* error) {
  return parse_typed<SrSnapshot>(text, error);
}

std::optional<SrHistoryFile> parse_spin_royale_history(std::string_view text, std::string* error) {
  return parse_typed<SrHistoryFile>(text, error);
}

std::optional<DdSnapshot> parse_disc_drop_snapshot(std::string_view text, std::string* error) {
  return parse_typed<DdSnapshot>(text, error);
}

std::optional<Snapshot> parse_disc_drop_champions(std::string_view text, std::string* error) {
  return parse_typed<Snapshot>(text, error);
}

template <typename T>
std::optional<T> parse_snapshot(std::string_view text, std::string* error) {
  return parse_typed<T>(text, error);
}

template std::optional<BoardLinks> parse_snapshot(std::string_view, std::string*);
template std::optional<SrSnapshot> parse_snapshot(std::string_view, std::string*);
template std::optional<SrHistoryFile> parse_snapshot(std::string_view, std::string*);
template std::optional<DdSnapshot> parse_snapshot(std::string_view, std::string*);
template std::optional<Snapshot> parse_snapshot(std::string_view, std::string*);

}  // namespace cv
