/*
 * Changes the state of matches looked up by preset token and returns what happened as output
 * values, which a visitor later turns into emits for the page and the host. The functions that
 * change a match do not send anything themselves: the caller passes their outputs to
 * throne_king_output_emits. An unknown token gives an empty result instead of creating a match.
 * The guards on the active, paused and ended marks make a repeated call return nothing, so the
 * page is not told twice.
 */
#include "games/throne_king.h"

#include <cmath>

#include "common/lenient_js.h"
#include "common/lenient_json.h"
#include "common/saturating.h"
#include "games/game_json.h"
#include "games/host_events.h"
#include "games/page_emits.h"
#include "games/page_events.h"

namespace cv {

namespace {

ThroneKingState* find_match(ThroneKingMatches& matches, std::string_view token) {
  auto it = matches.find(token);
  return it == matches.end() ? nullptr : &it->second;
}

const ThroneKingState* find_match(const ThroneKingMatches& matches, std::string_view token) {
  auto it = matches.find(token);
  return it == matches.end() ? nullptr : &it->second;
}

struct EmitVisitor {
  GameEmits& out;

  void operator()(const throne_king::Start& s) const { append_start_emits(s.token, s.settings, out); }
  void operator()(const throne_king::State& s) const {
    Json payload = json_object(json_member("presetToken", s.token),
                               json_member("timeLeft", s.time_left),
                               json_member("phase", throne_king_phase_name(s.phase)),
                               json_member("currentKing", s.king),
                               json_member("serverTime", s.server_time),
                               json_member("isPaused", s.paused),
                               json_member_if("matchResult", s.result));
    out.push_back(game_emit_preset(s.token, game_events::kOverlaySync, std::move(payload)));
  }
  void operator()(const throne_king::Paused& p) const { out.push_back(page_command_emit(p.token, "pause")); }
  void operator()(const throne_king::Resumed& r) const { out.push_back(page_command_emit(r.token, "resume")); }
  // One ending gives two emits: the winner announcement for the preset, then a host event that
  // carries just the token.
  void operator()(const throne_king::Ended& e) const {
    Json payload = json_object(json_member("presetToken", e.token),
                               json_member("winner", e.winner),
                               json_member("timestamp", e.time));
    out.push_back(game_emit_preset(e.token, game_events::kWinnerAnnouncement, std::move(payload)));
    out.push_back(game_emit_host(game_events::kHostMatchEnded, Json{{"presetToken", e.token}}));
  }
  void operator()(const throne_king::Command& c) const { out.push_back(page_command_emit(c.token, c.name, c.args)); }
};

}  // namespace

std::string_view throne_king_phase_name(ThroneKingPhase phase) {
  switch (phase) {
    case ThroneKingPhase::Idle: return "idle";
    case ThroneKingPhase::Waiting: return "waiting";
    case ThroneKingPhase::Active: return "active";
    case ThroneKingPhase::SnipeDelay: return "snipeDelay";
    case ThroneKingPhase::Ending: return "ending";
    case ThroneKingPhase::Ended: return "ended";
  }
  // Reached by a value outside the enum; the switch has no default case.
  return "idle";
}

// Sets the mark and reports it; the time left and the phase are untouched, so resuming continues
// from the same values.
ThroneKingOutputs pause_throne_king(ThroneKingMatches& matches, std::string_view token) {
  ThroneKingState* m = find_match(matches, token);
  if (!m || !m->match_active || m->paused) return {};
  m->paused = true;
  return {throne_king::Paused{std::string(token)}};
}

ThroneKingOutputs resume_throne_king(ThroneKingMatches& matches, std::string_view token) {
  ThroneKingState* m = find_match(matches, token);
  if (!m || !m->match_active || !m->paused) return {};
  m->paused = false;
  return {throne_king::Resumed{std::string(token)}};
}

// Reads the match as it stands at the call, so changes meant to show in the output must be made
// first. The result is passed in by the caller, since the match state is not consulted for it.
ThroneKingOutputs throne_king_state_output(const ThroneKingMatches& matches, std::string_view token,
                                           std::uint64_t now, std::optional<Json> result) {
  const ThroneKingState* m = find_match(matches, token);
  if (!m) return {};
  return {throne_king::State{std::string(token), m->king, std::move(result), m->time_left, now, m->paused, m->phase}};
}

// Merges top-level keys only: a nested object is replaced whole, so merging {"a":{"x":5}} into
// {"a":{"x":1,"y":2}} drops "y". A null value is stored as null and does not remove its key.
// Inactive matches are merged too.
void merge_throne_king_settings(ThroneKingMatches& matches, std::string_view token, const Json& settings) {
  ThroneKingState* m = find_match(matches, token);
  if (!m || !m->settings.is_object() || !settings.is_object()) return;
  for (auto it = settings.begin(); it != settings.end(); ++it) m->settings[it.key()] = it.value();
}

std::optional<std::pair<Json, bool>> throne_king_settings_snapshot(const ThroneKingMatches& matches,
                                                                   std::string_view token) {
  const ThroneKingState* m = find_match(matches, token);
  if (!m) return std::nullopt;
  // The flag tells whether the match was active when the settings were copied.
  return std::pair<Json, bool>{m->settings, m->match_active};
}

// The guard is on the phase, not on the active mark, so a match that is inactive but not yet ended
// can still be finished.
ThroneKingOutputs finish_throne_king_match(ThroneKingMatches& matches, std::string_view token, std::uint64_t now) {
  ThroneKingState* m = find_match(matches, token);
  if (!m || m->phase == ThroneKingPhase::Ended) return {};
  // These marks are set before the state output is built, so that it already says "ended"; the
  // same phase makes a second call return nothing.
  m->phase = ThroneKingPhase::Ended;
  m->match_active = false;
  m->end_at.reset();
  ThroneKingOutputs out = throne_king_state_output(matches, token, now, Json{{"winner", m->king}});
  out.push_back(throne_king::Ended{std::string(token), m->king, now});
  return out;
}

// Checks the active mark before finishing, since finishing clears it. The outputs come in the
// order state, ended, "end" command; if the phase was already ended, the command goes out alone.
ThroneKingOutputs end_throne_king_match(ThroneKingMatches& matches, std::string_view token, std::uint64_t now) {
  ThroneKingState* m = find_match(matches, token);
  if (!m || !m->match_active) return {};
  ThroneKingOutputs out = finish_throne_king_match(matches, token, now);
  out.push_back(throne_king::Command{std::string(token), "end", Json::object()});
  return out;
}

// The sign goes into the command name and the size into its argument: -30 becomes "removeTime"
// with 30 seconds, and 0 becomes "addTime" with 0.
ThroneKingOutput throne_king_timer_adjust_output(std::string_view token, std::int64_t seconds) {
  // |i64 min| does not fit; the largest magnitude stands in for it.
  std::int64_t magnitude = seconds >= 0 ? seconds : (seconds == sat::kI64Min ? sat::kI64Max : -seconds);
  return throne_king::Command{std::string(token), seconds >= 0 ? "addTime" : "removeTime",
                              Json{{"seconds", magnitude}}};
}

// Builds a king from a claim whose fields may go by either of two names; the first one that is not
// null wins, so "uniqueId" counts only without a "userId". The coin names come from the caller, in
// order of preference.
Json king_from_claim(const Json& claim, std::pair<std::string_view, std::string_view> coin_keys) {
  double coins = sr_json_f64(lenient::first_non_null(claim, {coin_keys.first, coin_keys.second}));
  if (std::isnan(coins)) coins = 0;
  // JSON has no infinity, so an infinite amount is written as null, while one that is not a number
  // has already become 0.
  return json_object(json_member("userId", sr_json_text(lenient::first_non_null(claim, {"userId", "uniqueId"}))),
                     json_member("username", sr_json_text(lenient::first_non_null(claim, {"username", "nickname"}))),
                     json_member("coins", std::isinf(coins) ? Json(nullptr) : Json(coins)),
                     json_member_if("avatar", lenient::first_non_null(claim, {"avatar"})));
}

std::vector<Json> throne_king_state_json(const ThroneKingMatches& matches) {
  std::vector<Json> rows;
  for (const auto& [token, m] : matches) {
    // Inactive matches are skipped, so "matchActive" is true in every row.
    if (!m.match_active) continue;
    Json row = json_object(json_member("presetToken", token),
                           json_member("isPaused", m.paused),
                           json_member("matchActive", m.match_active),
                           json_member("phase", throne_king_phase_name(m.phase)),
                           json_member("timeLeft", m.time_left),
                           json_member("hasReceivedFirstClaim", m.has_received_first_claim));
    rows.push_back(std::move(row));
  }
  return rows;
}

GameEmits throne_king_output_emits(const ThroneKingOutput& item) { return visit_emits<EmitVisitor>(item); }

GameEmits throne_king_output_emits(const ThroneKingOutputs& items) { return visit_emits<EmitVisitor>(items); }

}  // namespace cv
