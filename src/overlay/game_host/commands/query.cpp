// The host's reads of the games and of the overlay server. Each reader
// builds the answer with no wait; the answer goes out after.
#include "overlay/game_host/commands/query.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <optional>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <spdlog/spdlog.h>

#include "common/clock.h"
#include "common/lenient_json.h"
#include "games/game_json.h"
#include "games/page_events.h"
#include "games/spin_royale/coerce.h"
#include "games/spin_royale/control.h"
#include "games/spin_royale/guard_round.h"
#include "games/spin_royale/history.h"
#include "games/spin_royale/sync_doc.h"
#include "overlay/game_host/commands/board_selection.h"
#include "overlay/game_host/page_way/host_send.h"
#include "overlay/game_host/store_files/save_writers.h"

namespace cv::overlay::game {

namespace asio = boost::asio;

namespace {

using Reader = Json (*)(OverlayServerState&, const std::string& token, const Json& args);
// For the queries that emit to pages before they answer.
using AwaitedReader = asio::awaitable<Json> (*)(OverlayServerState&, const std::string& token, const Json& args);

// What a refused restore can say. restore_refusal joins one code with one text; "not_found" has
// two texts, one for a missing argument and one for an unknown entry.
constexpr std::string_view kSrRestoreNotFound = "not_found";
constexpr std::string_view kSrRestoreEmpty = "empty";
constexpr std::string_view kSrRestoreSpinning = "spinning";
constexpr std::string_view kSrRestoreResultCard = "result_card";
constexpr std::string_view kSrRestoreRunning = "round_running";
constexpr std::string_view kSrRestoreMissingText = "Missing preset or history entry";
constexpr std::string_view kSrRestoreNoEntryText = "History entry not found";
constexpr std::string_view kSrRestoreEmptyText = "That board is empty \u2014 nothing to restore";
constexpr std::string_view kSrRestoreSpinningText = "Wait for the spin to finish, then pause to restore";
constexpr std::string_view kSrRestoreResultCardText = "Wait for the result card to close, then pause to restore";
constexpr std::string_view kSrRestoreRunningText = "Pause the round to restore";

// Takes the rows by value so they can be moved over. No rows gives an empty array, never null.
Json array_of(std::vector<Json> rows) {
  Json out = Json::array();
  for (auto& row : rows) out.push_back(std::move(row));
  return out;
}

// ---- Spin Royale ----

Json sr_list_history(OverlayServerState& state, const std::string& token, const Json&) {
  // An unknown preset answers an empty array, where the state readers answer null. The rows leave
  // out the saved board itself.
  Json out = Json::array();
  auto& sr = state.spin_royale;
  const SrPreset* preset = sr_find_preset(sr, token);
  if (!preset) return out;
  for (const SrHistoryEntry& entry : preset->history) {
    // JSON has no NaN or infinity, so coins that are not finite are sent as null.
    out.push_back(json_object(json_member("id", entry.id), json_member("at", entry.at),
                              json_member("reason", entry.reason), json_member("players", entry.players),
                              json_member("entries", entry.entries),
                              json_member("coins", std::isfinite(entry.coins) ? Json(entry.coins) : Json())));
  }
  return out;
}

Json sr_get_state(OverlayServerState& state, const std::string& token, const Json&) {
  auto& sr = state.spin_royale;
  const SrMatch* found = sr_find_match(sr, token);
  // No match is answered with null. A match that is no longer active is still answered, with
  // isActive false.
  if (!found) return Json();
  const SrMatch& m = *found;
  return json_object(json_member("presetToken", token), json_member("settings", m.settings),
                     json_member("isActive", m.is_active), json_member("isPaused", m.is_paused),
                     json_member("timeLeft", m.time_left), json_member("participantCount", m.participant_count));
}

Json sr_list_active(OverlayServerState& state, const std::string&, const Json&) {
  auto& sr = state.spin_royale;
  return array_of(sr_active_match_rows(sr));
}

// What "restoreHistory" answers, and the board it puts on the page.
struct RestoreOutcome {
  Json answer;
  // Set only together with an "ok" answer; sr_restore_history takes its presence as the sign to
  // send the board.
  std::optional<Json> document;
};

// The same text goes out under "message" and "error", so a reader of either name finds it.
Json restore_refusal(std::string_view code, std::string_view message) {
  return json_object(json_member("ok", false), json_member("code", code), json_member("message", message),
                     json_member("error", message));
}

// The page's own board is replaced only while nothing on it moves: a spin or
// its result card would be cut off, a running round would lose its coins.
std::optional<Json> page_refuses_restore(const Json* current) {
  // With no tracked board there is nothing on the page to protect, and the restore may go on.
  if (!current) return std::nullopt;
  auto flag = [current](std::string_view name) { return sr_game_state_flag(current, name); };
  // Comes before the pause check below, so a spin refuses the restore even on a paused board.
  if (flag("isSpinning") || flag("_waitingForServerSpin")) {
    return restore_refusal(kSrRestoreSpinning, kSrRestoreSpinningText);
  }
  // A winner on show refuses as well, paused or not, unless the round is already complete.
  if (flag("showingWinner") && !flag("roundComplete")) {
    return restore_refusal(kSrRestoreResultCard, kSrRestoreResultCardText);
  }
  // A board is idle when it is not running and has either never spun, has no players left or has
  // finished its round. One that stopped after a spin with three players and no finished round is
  // not idle, so it must be paused first. A running board passes only when paused.
  const bool idle =
      !flag("isRunning") && (!flag("hasSpun") || sr_player_count(*current) == 0 || flag("roundComplete"));
  if (idle || flag("isPaused")) return std::nullopt;
  return restore_refusal(kSrRestoreRunning, kSrRestoreRunningText);
}

// The entry as the page reads a restored board: the round it was saved in
// travels as "historyGameState", never as a live "gameState".
Json restore_document(const SrHistoryEntry& entry, std::uint64_t now) {
  // A snapshot that is not an object gives an empty document, to which the fields below are still
  // added.
  Json doc = entry.snapshot.is_object() ? entry.snapshot : Json::object();
  doc.erase("hydrated");
  doc.erase("restoredFromHistory");
  if (auto it = doc.find("gameState"); it != doc.end()) {
    // The round is moved out before its key is erased, because the erase ends the iterator and the
    // value. It replaces any "historyGameState" the snapshot carried; a snapshot without
    // "gameState" keeps the one it had.
    Json saved_round = std::move(*it);
    doc.erase(it);
    doc.erase("historyGameState");
    doc["historyGameState"] = std::move(saved_round);
  }
  // Values the snapshot carried under these names, perhaps from an earlier restore, must not pass
  // for those of this one.
  for (std::string_view key : {"timestamp", "historyId", "historyReason", "historyAt"}) doc.erase(key);
  // The document is stamped with the time of the restore; the entry's own time goes in
  // "historyAt".
  doc["timestamp"] = now;
  doc["hydrated"] = true;
  doc["restoredFromHistory"] = true;
  doc["historyId"] = entry.id;
  doc["historyReason"] = entry.reason;
  doc["historyAt"] = entry.at;
  return doc;
}

// Checks the entry first, then its content, then the page, and writes only once all three pass.
// The order decides the code: an unknown id answers "not_found" even while the wheel spins.
RestoreOutcome restore_history_locked(SpinRoyaleState& sr, const std::string& token, const std::string& id,
                                      std::uint64_t now) {
  const SrHistoryEntry* found = nullptr;
  if (const SrPreset* preset = sr_find_preset(sr, token)) {
    const auto& ring = preset->history;
    auto it = std::find_if(ring.begin(), ring.end(), [&](const auto& e) { return e.id == id; });
    if (it != ring.end()) found = &*it;
  }
  if (!found) return {restore_refusal(kSrRestoreNotFound, kSrRestoreNoEntryText), std::nullopt};
  if (sr_sync_is_empty(found->snapshot)) return {restore_refusal(kSrRestoreEmpty, kSrRestoreEmptyText), std::nullopt};
  // Looks at the board now tracked for the page, not at the entry that is to replace it.
  if (auto refusal = page_refuses_restore(sr_sync_if_tracked(sr, token))) return {std::move(*refusal), std::nullopt};

  // The entry is copied first: keeping the board on screen in the history
  // may push the chosen entry out of the ring.
  const SrHistoryEntry entry = *found;
  // From here on `found` may point at an entry that is gone; only the copy may be used. The board
  // on screen is recorded under the reason "manual".
  sr_history_record_current(sr, token, "manual", now);
  // The record is assigned as a whole, so a second restore replaces what the first one left. Its
  // user ids and spent sums come from the chosen entry, not from the board just recorded.
  sr_preset(sr, token).restore_record = SrRestoreRecord{sr_sync_user_ids(entry.snapshot),
                                                       sr_manual_spent(entry.snapshot),
                                                       sr_spent_totals(entry.snapshot), now, entry.id};
  sr_guard_open_round(sr, token);
  return {json_object(json_member("ok", true), json_member("pending", true)), restore_document(entry, now)};
}

// Puts an earlier board back on the page. The page reports later whether it
// took it; until then the restore is pending.
asio::awaitable<Json> sr_restore_history(OverlayServerState& state, const std::string& token, const Json& args) {
  const Json* id = lenient::member(args, "id");
  // Only a JSON string counts as an id: a number such as 17 reads as empty and is refused on the
  // next line, as is an empty token.
  const std::string history_id = id && id->is_string() ? id->get<std::string>() : std::string();
  if (token.empty() || history_id.empty()) co_return restore_refusal(kSrRestoreNotFound, kSrRestoreMissingText);
  RestoreOutcome outcome = restore_history_locked(state.spin_royale, token, history_id, game_now(state));
  // Comes before the wait on the pages, so the saves do not depend on how the emit goes. It also
  // runs after a refusal.
  hand_saves(state);
  // The board is emitted to the preset's room before the answer is returned, so the host hears
  // "ok" only after that emit. If the emit throws, the host gets null instead, though the restore
  // record is already set.
  if (outcome.document) {
    co_await state.pages->emit_room(preset_room(token), std::string(game_events::kSrPlayerSync),
                                    std::move(*outcome.document));
  }
  co_return std::move(outcome.answer);
}

// ---- Coin Match ----

Json coin_get_match_state(OverlayServerState& state, const std::string& token, const Json&) {
  auto& coin = state.coin_match;
  // A preset without a state to show answers null.
  return coin_match_state_json(coin, token).value_or(Json());
}

// Presets with a running Coin Match.
Json coin_list_active(OverlayServerState& state, const std::string&, const Json&) {
  Json out = Json::array();
  auto& coin = state.coin_match;
  for (const auto& [token, m] : coin.matches) {
    // Paused matches stay in the list, since they still count as running. The type must match as
    // well, so other matches kept in the same map are left out.
    if (!m.running || m.type != "COIN_MATCH") continue;
    out.push_back(json_object(json_member("presetToken", token), json_member("isPaused", m.paused),
                              json_member("matchActive", m.running),
                              json_member("showingWinners", m.phase == CoinMatchPhase::Ended && m.winner),
                              json_member("phase", coin_match_phase_name(m.phase)),
                              json_member("timeLeft", m.time_left)));
  }
  return out;
}

// ---- Disc Drop ----

Json entry_pairs(const EntryCounts& pairs) {
  // Pairs go out as [user, n] arrays in a list, not as one object keyed by user, which keeps the
  // order of the counts.
  Json out = Json::array();
  for (const auto& [user, n] : pairs) out.push_back(Json::array({user, n}));
  return out;
}

Json dd_get_state(OverlayServerState& state, const std::string& token, const Json&) {
  auto& dd = state.disc_drop;
  auto it = dd.matches.find(token);
  // Only a missing match answers null; one that has ended is still described in full, with
  // isActive false.
  if (it == dd.matches.end()) return Json();
  const DiscDropMatch& m = it->second;
  Json layout = Json::array();
  // Slots go out by name, so the reader does not depend on the numbers behind the enum.
  for (SlotKind kind : m.slot_layout) layout.push_back(slot_kind_name(kind));
  Json eliminated = Json::array();
  for (const auto& user : m.eliminated_this_round) eliminated.push_back(user);
  return json_object(
      json_member("presetToken", token), json_member("settings", m.settings), json_member("isActive", m.is_active),
      json_member("isPaused", m.is_paused), json_member("phase", m.phase), json_member("round", m.round),
      json_member("timeLeft", m.time_left), json_member("joinTimeLeft", m.join_time_left),
      json_member("entries", entry_pairs(m.entries)), json_member("eliminatedThisRound", std::move(eliminated)),
      json_member("slotLayout", std::move(layout)), json_member("ballAssignments", entry_pairs(m.ball_assignments)),
      json_member("buybackEndsAt", m.buyback_ends_at ? Json(*m.buyback_ends_at) : Json()),
      json_member("participantCount", m.participant_count), json_member("startedAt", m.started_at),
      json_member("peakRosterSize", m.peak_entries));
}

Json dd_list_active(OverlayServerState& state, const std::string&, const Json&) {
  auto& dd = state.disc_drop;
  return disc_drop_state_json(dd);
}

// ---- Throne King ----

Json tk_get_state(OverlayServerState& state, const std::string& token, const Json&) {
  auto& tk = state.throne_king;
  auto it = tk.matches.find(token);
  // Null means that no match is stored, for instance after a reset. A finished match that is still
  // in the map is answered.
  if (it == tk.matches.end()) return Json();
  const ThroneKingState& m = it->second;
  return json_object(json_member("presetToken", token), json_member("settings", m.settings),
                     json_member("isActive", m.match_active), json_member("isPaused", m.paused),
                     json_member("phase", throne_king_phase_name(m.phase)), json_member("timeLeft", m.time_left),
                     json_member("currentKing", m.king), json_member("snipeDelayUsed", m.snipe_delay_used),
                     json_member("startedAt", 0), json_member("endedAt", 0),
                     json_member("hasReceivedFirstClaim", m.has_received_first_claim));
}

Json tk_list_active(OverlayServerState& state, const std::string&, const Json&) {
  auto& tk = state.throne_king;
  return array_of(throne_king_state_json(tk.matches));
}

// ---- Guess the Number ----

Json guess_get_state(OverlayServerState& state, const std::string& token, const Json&) {
  auto& guess = state.guess_the_number;
  auto it = guess.rounds.find(token);
  if (it == guess.rounds.end()) return Json();
  const GuessRound& r = it->second;
  Json out = json_object(json_member("presetToken", token), json_member("settings", r.settings),
                         json_member("isActive", r.active), json_member("isPaused", r.paused),
                         json_member("startedAt", r.started_at), json_member("endedAt", r.ended_at),
                         json_member("currentLeader", r.leader), json_member("winner", r.winner),
                         json_member("endReason", r.end_reason));
  // Present only while a value is stored; a reader must expect the key to be missing rather than
  // null.
  if (r.pause_remaining_ms) out["pauseRemainingMs"] = *r.pause_remaining_ms;
  return out;
}

Json guess_list_active(OverlayServerState& state, const std::string&, const Json&) {
  Json out = Json::array();
  auto& guess = state.guess_the_number;
  for (const auto& [token, r] : guess.rounds) {
    // Ended rounds can still be in the map and are skipped; paused ones are listed with isPaused
    // true.
    if (!r.active) continue;
    // A missing mode, or one that is not a string, is reported as "chat", and a missing target
    // number as 0.
    const Json* mode = lenient::member(r.settings, "guessMode");
    out.push_back(json_object(
        json_member("presetToken", token), json_member("isPaused", r.paused), json_member("matchActive", r.active),
        json_member("targetNumber", lenient::i64_or(r.settings, "targetNumber", lenient::Int::Setting, 0)),
        json_member("guessMode", mode && mode->is_string() ? *mode : Json("chat"))));
  }
  return out;
}

// ---- Battle Score ----

// Always an object: a host that never fought reads as an empty battle.
Json battle_get_state(OverlayServerState& state, const std::string& token, const Json&) {
  auto& battle = state.battle_score;
  // Looks up with find, so that reading an unknown token does not add an empty battle to the map.
  auto it = battle.battles.find(token);
  return battle_state_json(it == battle.battles.end() ? BattleState{} : it->second);
}

// ---- The overlay server ----

Json server_counts(OverlayServerState& state, const std::string&, const Json&) {
  std::uint32_t total = 0;  // wraps like the presence counts themselves
  {
    auto& counts = state.overlay_counts;
    // Adds up the counts, not the presets: two presets with 2 and 3 give 5, while listConnected
    // names just the two tokens.
    for (const auto& [token, n] : counts) total += n;
  }
  return json_object(json_member("activeOverlayCount", total), json_member("dashboardPreviewCount", 0));
}

Json server_list_connected(OverlayServerState& state, const std::string&, const Json&) {
  Json out = Json::array();
  auto& counts = state.overlay_counts;
  for (const auto& [token, n] : counts) {
    // A token can stay in the map with a count of 0, so being in the map does not mean being
    // connected.
    if (n != 0) out.push_back(token);
  }
  return out;
}

Json server_get_active_board(OverlayServerState& state, const std::string& token, const Json& args) {
  // An empty token stands for "none given" and is passed on as no value at all, so the callee
  // never sees an empty string.
  return get_active_board(state, token.empty() ? std::nullopt : std::optional<std::string>(token), args);
}

// The token of the query is not used here; set_active_board gets only the arguments.
asio::awaitable<Json> server_set_active_board(OverlayServerState& state, const std::string&, const Json& args) {
  co_return co_await set_active_board(state, args);
}

// A row fills exactly one of the two readers. answer_query tests `awaited` first and otherwise
// calls `read` unchecked, so a row with neither would call a null pointer.
struct QueryRow {
  std::string_view engine;
  std::string_view method;
  Reader read;
  AwaitedReader awaited = nullptr;
};

// The size must match the number of rows. With fewer rows the rest would have empty names and no
// reader, and a query with an empty engine and method would find one of them. One row per pair,
// since the first match wins.
constexpr std::array<QueryRow, 17> kQueries = {{
    {"spinRoyale", "listHistory", sr_list_history},
    {"spinRoyale", "restoreHistory", nullptr, sr_restore_history},
    {"spinRoyale", "getState", sr_get_state},
    {"spinRoyale", "listActive", sr_list_active},
    {"coinMatch", "getMatchState", coin_get_match_state},
    {"coinMatch", "listActive", coin_list_active},
    {"discDrop", "getState", dd_get_state},
    {"discDrop", "listActive", dd_list_active},
    {"throneKing", "getState", tk_get_state},
    {"throneKing", "listActive", tk_list_active},
    {"guessTheNumber", "getState", guess_get_state},
    {"guessTheNumber", "listActive", guess_list_active},
    {"battleScore", "getState", battle_get_state},
    {"overlayServer", "counts", server_counts},
    {"overlayServer", "listConnected", server_list_connected},
    {"overlayServer", "getActiveBoard", server_get_active_board},
    {"overlayServer", "setActiveBoard", nullptr, server_set_active_board},  // waits for its reload emit
}};

// Both names must match exactly, including case. The pointer leads into the constant table, so it
// stays valid across waits.
const QueryRow* find_query(std::string_view engine, std::string_view method) {
  for (const QueryRow& row : kQueries) {
    if (row.engine == engine && row.method == method) return &row;
  }
  return nullptr;
}

asio::awaitable<Json> answer_query(OverlayServerState& state, const cmd::GameQuery& query) {
  const QueryRow* row = find_query(query.engine, query.method);
  // An unknown query is answered with null, which looks the same to the host as a game without a
  // match.
  if (!row) co_return Json();
  // A missing token becomes an empty string. The local copy lives in this coroutine's frame, so
  // the reference handed to an awaited reader holds while that reader waits.
  const std::string token = query.token.value_or(std::string());
  if (row->awaited) co_return co_await row->awaited(state, token, query.args);
  co_return row->read(state, token, query.args);
}

}  // namespace

// Takes the query by value, because answer_query keeps a reference to it across its waits and its
// id is needed afterwards. Apart from shutdown, each path below leads to the single answer at the
// end.
asio::awaitable<void> handle_game_query(OverlayServerState& state, cmd::GameQuery query) {
  // Stays null when a reader throws, so the host gets a null result and the reason is found only
  // in the log.
  Json data;
  try {
    data = co_await answer_query(state, query);
  } catch (const boost::system::system_error& e) {
    // This handler has to stand before the one for std::exception, which would catch the abort too
    // and go on to send an answer.
    if (e.code() == asio::error::operation_aborted) throw;  // the shutdown: no answers any more
    spdlog::error("overlay: game query {}/{} failed: {}", query.engine, query.method, e.what());
  } catch (const std::exception& e) {
    // A fault in a reader still owes the host its one answer.
    spdlog::error("overlay: game query {}/{} failed: {}", query.engine, query.method, e.what());
  }
  // The id is what lets the host match this answer to its question.
  SidecarMessage answer = report::GameQueryResult{query.id, std::move(data)};
  co_await answer_host(state, std::move(answer));
}

}  // namespace cv::overlay::game
