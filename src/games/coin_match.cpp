/*
 * Ranks the bidders of a coin match, carries the match through pausing, tie overtime and its end,
 * and turns its state into output items and JSON. begin_coin_match_ending puts a match in the
 * Ending phase with a pending entry, and finish_coin_match removes that entry, freezes the match
 * and ranks it. From there the match either plays on in tie overtime or closes with a state, a
 * result and, for a single winner, the card, notice and webhook items. Matches live in the bundle
 * under their token, while the side state holds pending endings and winner cards across calls.
 * Functions here that alter a match also list its token in the bundle's changed list.
 */
#include "games/coin_match.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numeric>

#include "common/lenient_json.h"
#include "common/saturating.h"
#include "common/utf8.h"
#include "games/game_json.h"
#include "common/lenient_js.h"

namespace cv {

namespace {

// Points into the bundle rather than at a copy, so writes through it change the stored match. An
// unknown token gives null, which callers must test.
CoinMatchState* find_match(CoinMatchBundle& bundle, std::string_view token) {
  auto it = bundle.matches.find(token);
  return it == bundle.matches.end() ? nullptr : &it->second;
}

const CoinMatchState* find_match(const CoinMatchBundle& bundle, std::string_view token) {
  auto it = bundle.matches.find(token);
  return it == bundle.matches.end() ? nullptr : &it->second;
}

// Looks before adding, so a token is listed once however often its match changes, in the order of
// first change.
void mark_changed(CoinMatchBundle& bundle, std::string_view token) {
  if (std::find(bundle.changed.begin(), bundle.changed.end(), token) == bundle.changed.end()) {
    bundle.changed.emplace_back(token);
  }
}

// Sorts underscore first, then dot, digits, lower-case letters and last everything else by code
// point. The groups cannot overlap: '9' gives 11, 'a' gives 12, and the rest start at 0x10000, so
// an upper-case 'A' (0x10041) comes after 'z' (37).
std::uint32_t username_collation_key(char32_t c) {
  if (c == '_') return 0;
  if (c == '.') return 1;
  if (c >= '0' && c <= '9') return 2 + (c - '0');
  if (c >= 'a' && c <= 'z') return 12 + (c - 'a');
  return 0x10000 + static_cast<std::uint32_t>(c);
}

// Participants in coin order, highest first; equal coins keep bid order.
std::vector<std::size_t> coin_order(const CoinMatchState& m) {
  // Sorting positions leaves the participants in bid order and copies none of them. The positions
  // hold only as long as no participant is added or removed.
  std::vector<std::size_t> order(m.participants.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return m.participants.at_index(a).second.coins > m.participants.at_index(b).second.coins;
  });
  return order;
}

// The display name falls back to the username, so the entry has a name to show even when the
// participant set none.
CoinMatchResultEntry result_entry(const std::string& id, const CoinMatchParticipant& p) {
  return CoinMatchResultEntry{id, p.username, p.display_name.value_or(p.username), p.avatar, p.coins};
}

// A standing with the names and picture of its participant record, when the
// record still has it.
CoinMatchResultEntry result_entry(const CoinMatchState& m, const CoinMatchStanding& s) {
  // Id, username and coins come from the standing. The username also serves as display name until
  // the record supplies a better one.
  CoinMatchResultEntry e{s.id, s.username, s.username, std::nullopt, s.coins};
  if (const CoinMatchParticipant* p = m.participants.find(s.id)) {
    if (p->display_name) e.display = *p->display_name;
    e.avatar = p->avatar;
  }
  return e;
}

// std::tolower is undefined for negative values other than EOF, and a plain char holding a UTF-8
// byte above 0x7F may be negative, hence the cast to unsigned char first.
std::string ascii_lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Lists all participants by coins, whether or not they reached the minimum bid. isTie can be a
// fixed false because the record is built only for a result with a winner and no tie. Winner id
// and username stand in for each other when one is empty.
Json end_record(const CoinMatchSideState& side, const CoinMatchState& m, const CoinMatchResultEntry& winner,
                const std::string& match_id) {
  std::vector<std::size_t> order = coin_order(m);
  Json participants = Json::array();
  for (std::size_t i : order) {
    const auto& [id, p] = m.participants.at_index(i);
    participants.push_back(json_object(json_member("userId", id),
                                       json_member("username", p.username),
                                       json_member("coinsThisMatch", p.coins)));
  }
  // Copied out here because participants is moved into the record below. With fewer than two
  // participants it is null, and secondPlaceCoins is 0.
  Json runner_up = participants.size() >= 2 ? participants[1] : Json(nullptr);
  return json_object(
      json_member("matchType", "COIN_MATCH"),
      json_member("winnerTiktokUserId", winner.id.empty() ? winner.username : winner.id),
      json_member("winnerTiktokUsername", ascii_lower(winner.username.empty() ? winner.id : winner.username)),
      json_member("winnerCoins", winner.coins),
      json_member("secondPlaceCoins", order.size() >= 2 ? m.participants.at_index(order[1]).second.coins : 0),
      json_member("uniqueGiftersCount", m.participants.size()),
      json_member("isTie", false),
      json_member("tiktokUsername", side.streamer_username.value_or("")),
      json_member("matchId", match_id),
      json_member("themeKey", "classic"),
      json_member("endedInSnipe", m.snipe_delay_count >= 1),
      json_member("endedInOvertime", m.tie_round >= 1),
      json_member("participants", std::move(participants)),
      json_member("runnerUp", std::move(runner_up)));
}

// The entry does not carry its own place, so the caller passes the rank, counted from 1.
Json webhook_person(const CoinMatchResultEntry& e, std::size_t rank) {
  return json_object(json_member("username", e.username),
                     json_member("displayName", e.display),
                     json_member("avatar", json_text_or_null(e.avatar)),
                     json_member("coins", e.coins),
                     json_member("rank", rank));
}

// Call only when webhook_wanted is true for the settings and the result has a winner, since both
// the address and the winner are dereferenced without a test.
Json webhook_request(const CoinMatchSideState& side, const CoinMatchState& m, const CoinMatchResult& result,
                     std::uint64_t now) {
  // An empty object takes the place of absent options, so the defaults below apply through the
  // same look-ups.
  static const Json kNoOptions = Json::object();
  const Json* options_value = lenient::member(m.settings, "webhookOptions");
  const Json& options = options_value ? *options_value : kNoOptions;
  // A message that is missing or not a string is sent as empty text.
  const Json* message = lenient::member(options, "customMessage");

  Json webhook_options =
      json_object(json_member("sendWinner", lenient::bool_or(options, "sendWinner", true)),
                  json_member("sendTop3", lenient::bool_or(options, "sendTop3", false)),
                  json_member("sendMatchStats", lenient::bool_or(options, "sendMatchStats", false)),
                  json_member("sendTimestamp", lenient::bool_or(options, "sendTimestamp", false)),
                  json_member("customMessage", message && message->is_string() ? message->get<std::string>() : ""));

  Json top = Json::array();
  for (std::size_t i = 0; i < result.top.size(); ++i) top.push_back(webhook_person(result.top[i], i + 1));

  // A start of 0 means no start time was recorded. Without this case the duration would be counted
  // from the epoch.
  std::uint64_t duration_ms = m.started_at == 0 ? 0 : sat::sub_floor0(now, m.started_at);
  // Seconds are rounded to the nearest: 89,500 ms gives 89 + 1 = 90, while 89,499 ms gives 89.
  Json stats = json_object(json_member("totalParticipants", m.participants.size()),
                           json_member("totalCoins", m.total_coins),
                           json_member("durationSeconds", duration_ms / 1000 + (duration_ms % 1000 >= 500 ? 1 : 0)));

  return json_object(
      json_member("webhookUrl", *lenient::member(m.settings, "webhookUrl")),  // checked by webhook_wanted
      json_member("webhookOptions", std::move(webhook_options)),
      json_member("winner", webhook_person(*result.winner, 1)),
      json_member("top3", std::move(top)),
      json_member("isTie", result.is_tie),
      json_member("stats", std::move(stats)),
      json_member("matchEndedAtMs", now),
      json_member("tiktokUsername", side.streamer_username.value_or("")));
}

// Guards webhook_request, which reads the address untested. The type check has to come before
// get_ref, which needs the value to be a string.
bool webhook_wanted(const Json& settings) {
  const Json* url = lenient::member(settings, "webhookUrl");
  return lenient::flag(settings, "webhookEnabled") && url && url->is_string() &&
         !url->get_ref<const std::string&>().empty();
}

}  // namespace

// These texts go out as "phase" in the match's JSON, so changing one changes what readers of that
// JSON see. The return after the switch covers a value outside the enumerators.
std::string_view coin_match_phase_name(CoinMatchPhase phase) {
  switch (phase) {
    case CoinMatchPhase::Idle: return "idle";
    case CoinMatchPhase::Active: return "active";
    case CoinMatchPhase::SnipeDelay: return "snipeDelay";
    case CoinMatchPhase::Ending: return "ending";
    case CoinMatchPhase::Ended: return "ended";
    case CoinMatchPhase::TieOvertime: return "tieOvertime";
  }
  return "idle";
}

// Gives 0 for no minimum, otherwise a whole number of at least 2. 5.9 becomes 5; 1.9 floors to 1,
// which asks no more than any bid and so becomes 0. NaN and infinities also give 0.
std::int64_t coin_match_min_bid(const Json& settings) {
  double x = std::floor(js_to_number(lenient::member(settings, "minBid")));
  return std::isfinite(x) && x > 1 ? sat::trunc_i64(x) : 0;
}

// Compares character by character and lets the first difference decide, so "ann_1" comes before
// "anna". When one name runs out first, the shorter leads: "ann" before "anna". Equal names give
// false, as a sort comparison must.
bool compare_usernames(std::string_view a, std::string_view b) {
  std::size_t pa = 0;
  std::size_t pb = 0;
  while (pa < a.size() && pb < b.size()) {
    std::uint32_t ka = username_collation_key(utf8::next(a, pa));
    std::uint32_t kb = username_collation_key(utf8::next(b, pb));
    if (ka != kb) return ka < kb;
  }
  return pa == a.size() && pb < b.size();
}

// Yields one winner, a tie, or neither when there are no entries. Coins of 70, 50, 50 give the 70
// as winner; 50, 50, 20 give a tie of the first two and no winner. A winner and a tie are never
// both set.
CoinMatchStandings rank_coin_match_participants(std::vector<CoinMatchStanding> entries) {
  CoinMatchStandings standings;
  if (entries.empty()) return standings;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const CoinMatchStanding& a, const CoinMatchStanding& b) { return a.coins > b.coins; });
  // After the sort equal leaders stand together at the front, so counting can stop at the first
  // lower amount.
  std::size_t leaders = 1;
  while (leaders < entries.size() && entries[leaders].coins == entries[0].coins) ++leaders;
  if (leaders == 1) {
    standings.winner = std::move(entries[0]);
    return standings;
  }
  entries.resize(leaders);
  // Tied leaders are put in username order, so the list does not depend on who bid first.
  std::stable_sort(entries.begin(), entries.end(), [](const CoinMatchStanding& a, const CoinMatchStanding& b) {
    return compare_usernames(a.username, b.username);
  });
  standings.tie = std::move(entries);
  standings.is_tie = true;
  return standings;
}

// Applies the minimum bid before ranking, so someone below it can neither win nor take part in a
// tie. An unknown token gives empty standings.
CoinMatchStandings coin_match_standings(const CoinMatchBundle& bundle, std::string_view token) {
  const CoinMatchState* m = find_match(bundle, token);
  if (!m) return {};
  std::vector<CoinMatchStanding> entries;
  entries.reserve(m->participants.size());
  for (const auto& [id, p] : m->participants) entries.push_back({id, p.username, p.coins});

  const std::int64_t min_bid = coin_match_min_bid(m->settings);
  // With no minimum set, all participants are ranked as they are.
  if (min_bid <= 1) return rank_coin_match_participants(std::move(entries));

  std::vector<CoinMatchStanding> qualified;
  bool any_bid = false;
  for (auto& e : entries) {
    // Noted for all entries, including those filtered out, to tell "bids, but none high enough"
    // from "no bids". With a minimum of 100, bids of 40 and 60 set no_qualified_winner, while a
    // match without coins leaves it false.
    any_bid = any_bid || e.coins >= 1;
    if (e.coins >= min_bid) qualified.push_back(std::move(e));
  }
  if (!qualified.empty()) return rank_coin_match_participants(std::move(qualified));
  CoinMatchStandings none;
  none.no_qualified_winner = any_bid;
  return none;
}

// Builds the state item from the stored match, so callers must change the match before calling.
// The result is given only when a match finishes; other callers pass nullopt.
std::optional<CoinMatchOutput> coin_match_state_output(const CoinMatchBundle& bundle, std::string_view token,
                                                       std::optional<CoinMatchResult> result, std::uint64_t now) {
  const CoinMatchState* m = find_match(bundle, token);
  if (!m) return std::nullopt;
  coin_match::State s;
  s.token = std::string(token);
  s.match_result = std::move(result);
  s.time_left = m->time_left;
  // During a snipe delay the main clock reads 0, while time_left still reports the stored value.
  s.main_time_left = m->phase == CoinMatchPhase::SnipeDelay ? 0 : m->time_left;
  s.snipe_delay_count = m->snipe_delay_count;
  s.snipe_delay_remaining = m->snipe_delay_remaining;
  // A negative maximum means no snipe delays rather than a huge count.
  s.snipe_delay_max_count = sat::to_u64(lenient::i64_or(m->settings, "snipeDelayMaxCount", lenient::Int::Setting, 1));
  s.server_time = now;
  s.paused = m->paused;
  s.phase = m->phase;
  return s;
}

namespace {

// Shared body of pause and resume, where Item is the notice type to send. The notice goes out even
// if the token is unknown or the match is ending or ended; the state item comes before it whenever
// the match exists.
template <typename Item>
CoinMatchOutputs set_paused(CoinMatchBundle& bundle, std::string_view token, std::uint64_t now, bool paused) {
  CoinMatchOutputs out;
  if (CoinMatchState* m = find_match(bundle, token);
      m && m->phase != CoinMatchPhase::Ending && m->phase != CoinMatchPhase::Ended) {
    // Only a running match takes the new flag, but the token is marked changed either way.
    if (m->running) m->paused = paused;
    mark_changed(bundle, token);
  }
  if (auto state = coin_match_state_output(bundle, token, std::nullopt, now)) out.push_back(std::move(*state));
  out.push_back(Item{std::string(token)});
  return out;
}

}  // namespace

CoinMatchOutputs pause_coin_match(CoinMatchBundle& bundle, std::string_view token, std::uint64_t now) {
  return set_paused<coin_match::Paused>(bundle, token, now, true);
}

CoinMatchOutputs resume_coin_match(CoinMatchBundle& bundle, std::string_view token, std::uint64_t now) {
  return set_paused<coin_match::Resumed>(bundle, token, now, false);
}

// Does not decide the result; it only sets the phase and records when the ending falls due.
// Calling it again for the same token replaces the pending entry and so moves the due time.
void begin_coin_match_ending(CoinMatchSideState& side, CoinMatchBundle& bundle, std::string_view token,
                             std::uint64_t now) {
  CoinMatchState* m = find_match(bundle, token);
  if (!m) return;
  // Must be read before the next statement overwrites the phase.
  const bool from_tie = m->phase == CoinMatchPhase::TieOvertime;
  m->phase = CoinMatchPhase::Ending;
  mark_changed(bundle, token);
  side.pending_endings.insert_or_assign(std::string(token),
                                        CoinMatchSideState::PendingEnding{from_tie, sat::add(now, kCoinMatchEndingDelayMs)});
}

namespace {

// Leaders tied at the end play on for the tie overtime.
CoinMatchOutputs start_tie_overtime(CoinMatchSideState& side, CoinMatchBundle& bundle, CoinMatchState& m,
                                    std::string_view token, std::vector<CoinMatchStanding> tie,
                                    std::int64_t tie_overtime, std::uint64_t now) {
  // finish_coin_match froze the match before ranking it, so the freeze is lifted here for play to
  // go on. The running flag is left as it was. These fields are set first because the state item
  // below reads the same match.
  m.time_left = tie_overtime;
  m.frozen = false;
  m.phase = CoinMatchPhase::TieOvertime;
  m.tie_round += 1;
  // Taken before tie is moved into the item. All the tied leaders have the same coins, so the
  // first one speaks for them.
  const std::int64_t tied_coins = tie.empty() ? 0 : tie.front().coins;
  CoinMatchOutputs out;
  out.push_back(coin_match::TieOvertime{std::string(token), std::move(tie), tie_overtime, m.tie_round, tied_coins});
  side.last_tie_overtime_at = now;
  if (auto state = coin_match_state_output(bundle, token, std::nullopt, now)) out.push_back(std::move(*state));
  return out;
}

// The top list is drawn from all participants by coins, while winner and tied come from the
// standings, which respect the minimum bid. A result can therefore have a filled top list and no
// winner.
CoinMatchResult match_result(const CoinMatchState& m, const CoinMatchStandings& standings, std::int64_t min_bid) {
  CoinMatchResult result;
  for (std::size_t i : coin_order(m)) {
    if (result.top.size() == kCoinMatchTopCount) break;
    const auto& [id, p] = m.participants.at_index(i);
    result.top.push_back(result_entry(id, p));
  }
  if (standings.winner) result.winner = result_entry(m, *standings.winner);
  for (const CoinMatchStanding& s : standings.tie) result.tied.push_back(result_entry(m, s));
  result.total_coins = m.total_coins;
  result.min_bid = min_bid;
  result.is_tie = standings.is_tie;
  result.no_qualified_winner = standings.no_qualified_winner;
  return result;
}

// The winner's card, kept for vouches and shown, the match-end notice, and
// the webhook when the settings ask for one.
void append_winner_outputs(CoinMatchOutputs& out, CoinMatchSideState& side, const CoinMatchState& m,
                           const CoinMatchResult& result, std::string_view token, std::uint64_t now) {
  // Needs a result with a winner; finish_coin_match tests that before calling.
  const CoinMatchResultEntry& winner = *result.winner;
  side.winner_cards.insert_or_assign(
      std::string(token), CoinMatchSideState::WinnerCard{winner, sat::add(now, kCoinMatchCardKeptMs),
                                                         sat::add(now, kCoinMatchVouchWindowMs), winner.coins});
  // The same id goes into the card and the end record, so the two can be matched up.
  const std::string match_id = "local_" + std::to_string(now);
  coin_match::WinnerCard card{std::string(token),
                              winner.id,
                              winner.display,
                              iso8601_utc_from_ms(sat::add(now, kCoinMatchCardMs)),
                              iso8601_utc_from_ms(sat::add(now, kCoinMatchVouchWindowMs)),
                              match_id};
  Json record = end_record(side, m, winner, match_id);
  // Either the card travels only inside the notice, or the notice carries a copy and the card
  // follows as an item of its own. The copy is needed there because the card is moved on the next
  // line.
  if (side.card_in_notice_only) {
    out.push_back(coin_match::NotifyMatchEnd{std::string(token), std::move(record), std::move(card), true});
  } else {
    out.push_back(coin_match::NotifyMatchEnd{std::string(token), std::move(record), card, false});
    out.push_back(std::move(card));
  }

  if (webhook_wanted(m.settings)) {
    out.push_back(coin_match::DispatchWebhook{std::string(token), webhook_request(side, m, result, now)});
  }
}

}  // namespace

// Ranks the match and either extends or closes it. A manual end skips tie overtime, so tied
// leaders produce a tie result without a winner, and it also goes through on a match that has
// already ended. A missing match or null settings give no outputs.
CoinMatchOutputs finish_coin_match(CoinMatchSideState& side, CoinMatchBundle& bundle, std::string_view token,
                                   std::uint64_t now, bool manual) {
  // Removed before any check, so the pending entry is gone even when the match no longer exists.
  if (auto it = side.pending_endings.find(token); it != side.pending_endings.end()) side.pending_endings.erase(it);
  CoinMatchState* m = find_match(bundle, token);
  if (!m || m->settings.is_null() || (!manual && m->phase == CoinMatchPhase::Ended)) return {};

  m->frozen = true;
  mark_changed(bundle, token);
  CoinMatchStandings standings = coin_match_standings(bundle, token);
  const std::int64_t tie_overtime = lenient::i64_or(m->settings, "tieOvertime", lenient::Int::Setting);
  // Overtime needs a tie, a length of at least 1, rounds left and an end that is not manual. Each
  // overtime raises tie_round, so a match that keeps tying still closes once the limit is reached.
  if (m->tie_round < kCoinMatchMaxTieRounds && tie_overtime >= 1 && !manual && standings.is_tie) {
    return start_tie_overtime(side, bundle, *m, token, std::move(standings.tie), tie_overtime, now);
  }

  const CoinMatchResult result = match_result(*m, standings, coin_match_min_bid(m->settings));
  m->phase = CoinMatchPhase::Ended;
  m->running = false;
  m->ended_at = now;
  // Holds the winner's id, and is cleared for a tie or an unqualified finish so that no earlier
  // value remains.
  m->winner = result.winner ? std::optional<std::string>(result.winner->id) : std::nullopt;

  CoinMatchOutputs out;
  // Built after the fields above are set, so the state item already shows the Ended phase. It
  // comes first in the list, then the result, then the winner's items.
  if (auto state = coin_match_state_output(bundle, token, result, now)) out.push_back(std::move(*state));
  out.push_back(coin_match::Result{std::string(token), result, now});
  if (result.winner && !result.is_tie) append_winner_outputs(out, side, *m, result, token, now);
  return out;
}

CoinMatchOutputs end_coin_match_manually(CoinMatchSideState& side, CoinMatchBundle& bundle, std::string_view token,
                                         std::uint64_t now) {
  return finish_coin_match(side, bundle, token, now, true);
}

// The full stored match, with participants and settings, where coin_match_state_output gives only
// clocks, phase and result. Participants are keyed by id in their stored order, not by coins. An
// unknown token gives nullopt.
std::optional<Json> coin_match_state_json(const CoinMatchBundle& bundle, std::string_view token) {
  const CoinMatchState* m = find_match(bundle, token);
  if (!m) return std::nullopt;
  Json participants = json_object_with_room(m->participants.size());
  // The ids are unique already: appending skips the object's look-up of
  // each new key among those before it, which made a large match's state
  // cost the square of its bidders.
  auto& rows = participants.get_ref<Json::object_t&>();
  for (const auto& [id, p] : m->participants) {
    rows.emplace_back(id, json_object(json_member("username", p.username),
                                      json_member_if("displayName", p.display_name),
                                      json_member("coins", p.coins),
                                      json_member("vouches", p.vouches ? Json(*p.vouches) : Json(nullptr)),
                                      json_member_if("avatar", p.avatar)));
  }
  return json_object(json_member("presetToken", m->preset_token),
                     json_member("type", m->type),
                     json_member("isActive", m->running),
                     json_member("isPaused", m->paused),
                     json_member("startedAt", m->started_at),
                     json_member("endedAt", m->ended_at),
                     json_member("winner", json_text_or_null(m->winner)),
                     json_member("totalCoins", m->total_coins),
                     json_member("currentKing", json_text_or_null(m->current_king)),
                     json_member("participants", std::move(participants)),
                     json_member("settings", m->settings),
                     json_member("timeLeft", m->time_left),
                     json_member("phase", coin_match_phase_name(m->phase)),
                     json_member("snipeDelayCount", m->snipe_delay_count),
                     json_member("snipeDelayRemaining", m->snipe_delay_remaining),
                     json_member("frozen", m->frozen));
}

// Tokens come out in board order, and a token used by two enabled coin match boards appears twice.
std::vector<std::string> coin_match_preset_tokens(std::span<const BoardRecord> boards) {
  std::vector<std::string> tokens;
  for (const BoardRecord& b : boards) {
    if (b.enabled && b.game_type == "COIN_MATCH") tokens.push_back(b.preset_token);
  }
  return tokens;
}

}  // namespace cv
