#include "games/coin_match_emits.h"

#include "games/event_names.h"
#include "games/page_emits.h"
#include "games/game_json.h"

namespace cv {

namespace {

Json member_or(const Json* object, std::string_view key, Json fallback) {
  const Json* v = object ? json_member(*object, key) : nullptr;
  return v ? *v : fallback;
}

GameEmits full_state_emits(const coin_match::FullState& item) {
  const Json* state = item.state ? &*item.state : nullptr;
  Json countdown = 60;
  if (const Json* left = json_member(state, "timeLeft"); left && !left->is_null()) {
    countdown = *left;
  } else if (const Json* c = json_member(item.settings, "countdown"); c && !c->is_null()) {
    countdown = *c;
  }
  Json rows = Json::array();
  if (const Json* participants = json_member(state, "participants"); participants && participants->is_object()) {
    for (auto it = participants->begin(); it != participants->end(); ++it) {
      rows.push_back(coin_match_participant_row(it.key(), it.value()));
    }
  }
  Json payload = json_object(6);
  payload["presetToken"] = item.token;
  payload["settings"] = item.settings;
  payload["state"] = state ? *state : Json(nullptr);
  payload["countdown"] = std::move(countdown);
  payload["participants"] = std::move(rows);
  payload["totalCoins"] = member_or(state, "totalCoins", 0);
  GameEmits out;
  out.push_back(game_emit_preset(item.token, events::kCoinMatchReset, Json{{"presetToken", item.token}}));
  out.push_back(game_emit_preset(item.token, events::kCoinMatchStarted, std::move(payload)));
  return out;
}

Json state_payload(const coin_match::State& s) {
  Json payload = json_object(10);
  payload["presetToken"] = s.token;
  payload["timeLeft"] = s.time_left;
  payload["mainTimeLeft"] = s.main_time_left;
  payload["phase"] = coin_match_phase_name(s.phase);
  payload["snipeDelayCount"] = s.snipe_delay_count;
  payload["snipeDelayRemaining"] = s.snipe_delay_remaining;
  payload["snipeDelayMaxCount"] = s.snipe_delay_max_count;
  payload["serverTime"] = s.server_time;
  payload["isPaused"] = s.paused;
  if (s.match_result) payload["matchResult"] = coin_match_result_json(*s.match_result);
  return payload;
}

Json bid_payload(const coin_match::Bid& b) {
  Json payload = json_object(13);
  payload["presetToken"] = b.token;
  payload["userId"] = b.user_id;
  payload["username"] = b.username;
  payload["uniqueId"] = b.unique_id;
  payload["nickname"] = b.nickname;
  payload["displayName"] = b.display_name;
  payload["avatar"] = json_text_or_null(b.avatar);
  payload["avatarSigned"] = json_text_or_null(b.avatar_signed);
  payload["deltaCoins"] = b.delta_coins;
  payload["totalCoins"] = b.total_coins;
  payload["timestamp"] = b.timestamp;
  payload["qualifiedNow"] = b.qualified_now;
  payload["bidSoundUrl"] = json_text_or_null(b.bid_sound_url);
  return payload;
}

Json tie_overtime_payload(const coin_match::TieOvertime& t) {
  Json tied = Json::array();
  for (const CoinMatchStanding& s : t.tied) {
    Json& row = tied.emplace_back(json_object(3));
    row["userId"] = s.id;
    row["username"] = s.username;
    row["coins"] = s.coins;
  }
  Json payload = json_object(5);
  payload["presetToken"] = t.token;
  payload["seconds"] = t.seconds;
  payload["round"] = t.round;
  payload["tiedParticipants"] = std::move(tied);
  payload["tiedCoins"] = t.tied_coins;
  return payload;
}

Json winner_card_payload(const coin_match::WinnerCard& c) {
  Json payload = json_object(7);
  payload["winnerUsername"] = c.winner_username;
  payload["winnerNickname"] = c.winner_display;
  payload["cardDurationMs"] = c.card_duration_ms;
  payload["windowDurationMs"] = c.window_duration_ms;
  payload["cardExpiresAt"] = c.card_expires_at;
  payload["expiresAt"] = c.window_expires_at;
  payload["matchId"] = c.match_id;
  return payload;
}

struct EmitVisitor {
  GameEmits& out;

  void operator()(const coin_match::FullState& f) const {
    GameEmits emits = full_state_emits(f);
    for (auto& e : emits) out.push_back(std::move(e));
  }
  void operator()(const coin_match::PresetOnly& p) const {
    out.push_back(game_emit_preset(p.token, events::kCoinMatchReset, Json{{"presetToken", p.token}}));
  }
  void operator()(const coin_match::Paused& p) const { out.push_back(page_command_emit(p.token, "pause")); }
  void operator()(const coin_match::Resumed& r) const { out.push_back(page_command_emit(r.token, "resume")); }
  void operator()(const coin_match::State& s) const {
    out.push_back(game_emit_preset(s.token, events::kOverlaySync, state_payload(s)));
  }
  void operator()(const coin_match::Bid& b) const {
    out.push_back(game_emit_preset(b.token, events::kCoinMatchBid, bid_payload(b)));
  }
  void operator()(const coin_match::Result& r) const {
    Json payload = json_object(3);
    payload["presetToken"] = r.token;
    payload["timestamp"] = r.timestamp;
    payload["matchResult"] = coin_match_result_json(r.result);
    out.push_back(game_emit_preset(r.token, events::kWinnerAnnouncement, std::move(payload)));
  }
  void operator()(const coin_match::TieOvertime& t) const {
    out.push_back(game_emit_preset(t.token, events::kCoinMatchTieOvertime, tie_overtime_payload(t)));
  }
  void operator()(const coin_match::ChatLine& line) const { append_winner_chat_emits(line, out); }
  void operator()(const coin_match::PointsAwarded& p) const {
    Json payload = json_object(2);
    payload["from"] = Json{{"username", p.username}, {"nickname", p.nickname}, {"avatar", p.avatar}};
    payload["pointsAwarded"] = p.points_awarded;
    out.push_back(game_emit_preset(p.token, events::kCoinMatchVouch, std::move(payload)));
  }
  void operator()(const coin_match::WinnerCard& c) const {
    out.push_back(game_emit_preset(c.token, events::kCoinMatchWinnerCard, winner_card_payload(c)));
  }
  // Performed by the overlay server's runner.
  void operator()(const coin_match::ChatVouchRequest&) const {}
  void operator()(const coin_match::VouchCountsRequest&) const {}
  void operator()(const coin_match::NotifyMatchEnd&) const {}
  void operator()(const coin_match::DispatchWebhook&) const {}
};

}  // namespace

GameEmits coin_match_output_emits(const CoinMatchOutput& item) { return visit_emits<EmitVisitor>(item); }

Json coin_match_participant_json(const CoinMatchResultEntry& entry) {
  Json j = json_object(5);
  j["userId"] = entry.id;
  j["username"] = entry.username;
  j["coins"] = entry.coins;
  j["avatar"] = json_text_or_null(entry.avatar);
  j["displayName"] = entry.display;
  return j;
}

Json coin_match_result_json(const CoinMatchResult& result) {
  Json tied = Json::array();
  for (const auto& e : result.tied) tied.push_back(coin_match_participant_json(e));
  Json top = Json::array();
  for (const auto& e : result.top) {
    Json row = json_object(5);
    row["userId"] = e.id;
    row["username"] = e.display;
    row["uniqueId"] = e.username;
    row["avatar"] = json_text_or_null(e.avatar);
    row["totalCoins"] = e.coins;
    top.push_back(std::move(row));
  }
  Json j = json_object(7);
  j["winner"] = result.winner ? coin_match_participant_json(*result.winner) : Json(nullptr);
  j["isTie"] = result.is_tie;
  j["tiedParticipants"] = std::move(tied);
  j["topParticipants"] = std::move(top);
  j["totalCoins"] = result.total_coins;
  j["noQualifiedWinner"] = result.no_qualified_winner;
  j["minBid"] = result.min_bid;
  return j;
}

Json coin_match_participant_row(std::string_view id, const Json& participant) {
  Json username = member_or(&participant, "username", nullptr);
  Json coins = member_or(&participant, "coins", 0);
  Json row = json_object(6);
  row["uniqueId"] = id;
  row["nickname"] = username;
  row["username"] = std::move(username);
  row["avatar"] = member_or(&participant, "avatar", "");
  row["coins"] = coins;
  row["totalCoins"] = std::move(coins);
  return row;
}

}  // namespace cv
