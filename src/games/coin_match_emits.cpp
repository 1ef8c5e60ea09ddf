/*
 * Turns Coin Match output items into the socket events that pages listen for. Each item enters
 * through coin_match_output_emits, EmitVisitor picks the overload for its type, and a payload
 * helper builds the JSON before the event joins the caller's list. Standings take two routes:
 * finished results come from typed entries, while the rows of a full state are rebuilt from its
 * JSON text members. Nothing is kept between calls, so the order of events depends only on the
 * order of items and of the pushes within an overload.
 */
#include "games/coin_match_emits.h"

#include "common/lenient_json.h"
#include "games/game_json.h"
#include "games/page_emits.h"
#include "games/page_events.h"

namespace cv {

namespace {

// A null object counts as one without the key. The fallback replaces a missing member only; a
// value that was found is returned as it is, without a test for JSON null.
Json member_or(const Json* object, std::string_view key, Json fallback) {
  const Json* v = object ? lenient::member(*object, key) : nullptr;
  return v ? *v : fallback;
}

// Countdown is taken from the state's timeLeft, then from the settings' countdown, then 60. Only
// null or absence moves on to the next source, so a timeLeft of 0 is sent as 0 and does not fall
// back to the settings.
GameEmits full_state_emits(const coin_match::FullState& item) {
  const Json* state = item.state ? &*item.state : nullptr;
  Json countdown = 60;
  if (const Json* left = lenient::member(state, "timeLeft"); left && !left->is_null()) {
    countdown = *left;
  } else if (const Json* c = lenient::member(item.settings, "countdown"); c && !c->is_null()) {
    countdown = *c;
  }
  // The rows stay an empty array when there is no state or its participants member is not an
  // object, so the payload has a list in either case.
  Json rows = Json::array();
  if (const Json* participants = lenient::member(state, "participants"); participants && participants->is_object()) {
    for (auto it = participants->begin(); it != participants->end(); ++it) {
      rows.push_back(coin_match_participant_row(it.key(), it.value()));
    }
  }
  // The state key is sent even without a state, as null; totalCoins is then 0.
  Json payload = json_object(json_member("presetToken", item.token),
                             json_member("settings", item.settings),
                             json_member("state", state ? *state : Json(nullptr)),
                             json_member("countdown", std::move(countdown)),
                             json_member("participants", std::move(rows)),
                             json_member("totalCoins", member_or(state, "totalCoins", 0)));
  GameEmits out;
  // The reset must be pushed before the start, because the list keeps this order and a reset
  // arriving second would follow the match it belongs in front of.
  out.push_back(game_emit_preset(item.token, game_events::kCoinMatchReset, Json{{"presetToken", item.token}}));
  out.push_back(game_emit_preset(item.token, game_events::kCoinMatchStarted, std::move(payload)));
  return out;
}

// The phase goes out as its name, not its enum number. The result is converted only when the item
// carries one, and stays an empty optional otherwise.
Json state_payload(const coin_match::State& s) {
  std::optional<Json> match_result;
  if (s.match_result) match_result = coin_match_result_json(*s.match_result);
  return json_object(json_member("presetToken", s.token),
                     json_member("timeLeft", s.time_left),
                     json_member("mainTimeLeft", s.main_time_left),
                     json_member("phase", coin_match_phase_name(s.phase)),
                     json_member("snipeDelayCount", s.snipe_delay_count),
                     json_member("snipeDelayRemaining", s.snipe_delay_remaining),
                     json_member("snipeDelayMaxCount", s.snipe_delay_max_count),
                     json_member("serverTime", s.server_time),
                     json_member("isPaused", s.paused),
                     json_member_if("matchResult", std::move(match_result)));
}

// The three optional texts go through json_text_or_null instead of being left out, so every bid is
// built with the same list of keys.
Json bid_payload(const coin_match::Bid& b) {
  return json_object(json_member("presetToken", b.token),
                     json_member("userId", b.user_id),
                     json_member("username", b.username),
                     json_member("uniqueId", b.unique_id),
                     json_member("nickname", b.nickname),
                     json_member("displayName", b.display_name),
                     json_member("avatar", json_text_or_null(b.avatar)),
                     json_member("avatarSigned", json_text_or_null(b.avatar_signed)),
                     json_member("deltaCoins", b.delta_coins),
                     json_member("totalCoins", b.total_coins),
                     json_member("timestamp", b.timestamp),
                     json_member("qualifiedNow", b.qualified_now),
                     json_member("bidSoundUrl", json_text_or_null(b.bid_sound_url)));
}

// The tied rows keep the order of the item's list. The shared amount is sent once as tiedCoins,
// beside the coins of each row.
Json tie_overtime_payload(const coin_match::TieOvertime& t) {
  Json tied = Json::array();
  for (const CoinMatchStanding& s : t.tied) {
    tied.push_back(
        json_object(json_member("userId", s.id), json_member("username", s.username), json_member("coins", s.coins)));
  }
  return json_object(json_member("presetToken", t.token),
                     json_member("seconds", t.seconds),
                     json_member("round", t.round),
                     json_member("tiedParticipants", std::move(tied)),
                     json_member("tiedCoins", t.tied_coins));
}

// The card and the window expire separately: cardExpiresAt belongs to the card, while the plain
// expiresAt is the end of the window. The token is not part of this payload; it only addresses the
// event.
Json winner_card_payload(const coin_match::WinnerCard& c) {
  return json_object(json_member("winnerUsername", c.winner_username),
                     json_member("winnerNickname", c.winner_display),
                     json_member("cardDurationMs", c.card_duration_ms),
                     json_member("windowDurationMs", c.window_duration_ms),
                     json_member("cardExpiresAt", c.card_expires_at),
                     json_member("expiresAt", c.window_expires_at),
                     json_member("matchId", c.match_id));
}

// Holds a reference to the caller's list, which is why const overloads can still append to it.
// There is no catch-all overload, so a new alternative in CoinMatchOutput needs one of its own
// here.
struct EmitVisitor {
  GameEmits& out;

  // Appends one by one in order, which keeps the reset in front of the start.
  void operator()(const coin_match::FullState& f) const {
    GameEmits emits = full_state_emits(f);
    for (auto& e : emits) out.push_back(std::move(e));
  }
  // Sends the same reset event that opens a full state, with no start after it.
  void operator()(const coin_match::PresetOnly& p) const {
    out.push_back(game_emit_preset(p.token, game_events::kCoinMatchReset, Json{{"presetToken", p.token}}));
  }
  void operator()(const coin_match::Paused& p) const { out.push_back(page_command_emit(p.token, "pause")); }
  void operator()(const coin_match::Resumed& r) const { out.push_back(page_command_emit(r.token, "resume")); }
  void operator()(const coin_match::State& s) const {
    out.push_back(game_emit_preset(s.token, game_events::kOverlaySync, state_payload(s)));
  }
  void operator()(const coin_match::Bid& b) const {
    out.push_back(game_emit_preset(b.token, game_events::kCoinMatchBid, bid_payload(b)));
  }
  void operator()(const coin_match::Result& r) const {
    // The result has the same shape here as inside a state sync, since both use
    // coin_match_result_json.
    Json payload = json_object(json_member("presetToken", r.token),
                               json_member("timestamp", r.timestamp),
                               json_member("matchResult", coin_match_result_json(r.result)));
    out.push_back(game_emit_preset(r.token, game_events::kWinnerAnnouncement, std::move(payload)));
  }
  void operator()(const coin_match::TieOvertime& t) const {
    out.push_back(game_emit_preset(t.token, game_events::kCoinMatchTieOvertime, tie_overtime_payload(t)));
  }
  // The shared helper appends to the list itself, so a chat line may add a number of events that
  // is not fixed here.
  void operator()(const coin_match::ChatLine& line) const { append_winner_chat_emits(line, out); }
  void operator()(const coin_match::PointsAwarded& p) const {
    Json payload =
        json_object(json_member("from", Json{{"username", p.username}, {"nickname", p.nickname}, {"avatar", p.avatar}}),
                    json_member("pointsAwarded", p.points_awarded));
    out.push_back(game_emit_preset(p.token, game_events::kCoinMatchVouch, std::move(payload)));
  }
  void operator()(const coin_match::WinnerCard& c) const {
    out.push_back(game_emit_preset(c.token, game_events::kCoinMatchWinnerCard, winner_card_payload(c)));
  }
  // Performed by the overlay server's runner.
  void operator()(const coin_match::ChatVouchRequest&) const {}
  void operator()(const coin_match::VouchCountsRequest&) const {}
  // A card carried inside this notice produces no page event; only a separate WinnerCard item
  // does.
  void operator()(const coin_match::NotifyMatchEnd&) const {}
  void operator()(const coin_match::DispatchWebhook&) const {}
};

}  // namespace

GameEmits coin_match_output_emits(const CoinMatchOutput& item) { return visit_emits<EmitVisitor>(item); }

// Used for the winner and the tied entries, where username is the account name and the display
// name has its own key.
Json coin_match_participant_json(const CoinMatchResultEntry& entry) {
  return json_object(json_member("userId", entry.id),
                     json_member("username", entry.username),
                     json_member("coins", entry.coins),
                     json_member("avatar", json_text_or_null(entry.avatar)),
                     json_member("displayName", entry.display));
}

Json coin_match_result_json(const CoinMatchResult& result) {
  Json tied = Json::array();
  for (const auto& e : result.tied) tied.push_back(coin_match_participant_json(e));
  Json top = Json::array();
  for (const auto& e : result.top) {
    // Top rows name things differently from the winner: username holds the display name and
    // uniqueId the account name. An entry with username "ann" and display "Ann B" gives username
    // "Ann B" here, but username "ann" as the winner.
    Json row = json_object(json_member("userId", e.id),
                           json_member("username", e.display),
                           json_member("uniqueId", e.username),
                           json_member("avatar", json_text_or_null(e.avatar)),
                           json_member("totalCoins", e.coins));
    top.push_back(std::move(row));
  }
  // The winner key is present even when nobody won, with null as its value.
  return json_object(json_member("winner", result.winner ? coin_match_participant_json(*result.winner) : Json(nullptr)),
                     json_member("isTie", result.is_tie),
                     json_member("tiedParticipants", std::move(tied)),
                     json_member("topParticipants", std::move(top)),
                     json_member("totalCoins", result.total_coins),
                     json_member("noQualifiedWinner", result.no_qualified_winner),
                     json_member("minBid", result.min_bid));
}

Json coin_match_participant_row(std::string_view id, const Json& participant) {
  // A participant without a name gets null and one without coins gets 0, so incomplete records
  // still make a row.
  Json username = member_or(&participant, "username", nullptr);
  Json coins = member_or(&participant, "coins", 0);
  return json_object(json_member("uniqueId", id),
                     json_member("nickname", username),
                     json_member("username", std::move(username)),
                     json_member("avatar", member_or(&participant, "avatar", "")),
                     json_member("coins", coins),
                     json_member("totalCoins", std::move(coins)));
}

}  // namespace cv
