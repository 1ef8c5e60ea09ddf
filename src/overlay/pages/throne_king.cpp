// Throne King page events: the page does the claim arithmetic and reports
// each new king; the host keeps the clock and the phase, which reach the
// pages on the tick's next counted second.
#include "common/clock.h"
#include "common/lenient_json.h"
#include "common/saturating.h"
#include "overlay/game_host/dispatch.h"
#include "overlay/pages/handlers.h"

namespace cv::overlay::pages {

namespace {

// A king's "userId" when it is a text; any other value counts as absent.
std::optional<std::string_view> king_user_id(const Json& king) {
  const Json* id = lenient::member(king, "userId");
  if (!id || !id->is_string()) return std::nullopt;
  return std::string_view(id->get_ref<const std::string&>());
}

std::int64_t setting_seconds(const Json& settings, std::string_view key) {
  return lenient::i64_or(settings, key, lenient::Int::Setting, 0);
}

// A claim moves the clock: sprint rounds start from a base and reward an
// overtake, other rounds restart the countdown unless the claim broke a
// snipe delay, which only resumes the running clock.
void apply_claim(ThroneKingState& match, Json new_king) {
  const bool earlier_claim = match.has_received_first_claim;
  match.has_received_first_claim = true;
  const std::string_view round_mode = lenient::text(match.settings, "roundMode");
  const ThroneKingPhase phase = match.phase;
  if (round_mode == "sprint") {
    if (!earlier_claim) {
      match.time_left = setting_seconds(match.settings, "sprintBaseSeconds");
    } else if (!match.king.is_null() && king_user_id(match.king) != king_user_id(new_king)) {
      match.time_left = sat::add(match.time_left, setting_seconds(match.settings, "sprintOvertakeBonusSeconds"));
    }
    if (phase == ThroneKingPhase::SnipeDelay || phase == ThroneKingPhase::Waiting) {
      match.phase = ThroneKingPhase::Active;
    }
  } else if (phase == ThroneKingPhase::SnipeDelay) {
    match.phase = ThroneKingPhase::Active;
  } else {
    match.time_left = setting_seconds(match.settings, "countdown");
    if (phase == ThroneKingPhase::Waiting) match.phase = ThroneKingPhase::Active;
  }
  match.king = std::move(new_king);
}

}  // namespace

Handler on_throne_claimed(State& state, PageEvent event) {
  const Json* king = lenient::member(event.payload, "king");
  if (!king) co_return;
  // The page's accumulating reports only add up coins toward a claim.
  if (lenient::text(event.payload, "sprintEvent") == "accumulate") co_return;
  Json new_king = king_from_claim(*king, {"coins", "totalCoins"});
  auto& game = state.throne_king;
  auto it = game.matches.find(event.token);
  if (it == game.matches.end()) co_return;
  ThroneKingState& match = it->second;
  if (!match.match_active || match.phase == ThroneKingPhase::Ending || match.phase == ThroneKingPhase::Ended) {
    co_return;
  }
  apply_claim(match, std::move(new_king));
}

Handler on_throne_instant_win(State& state, PageEvent event) {
  const Json* king = lenient::member(event.payload, "king");
  if (!king) co_return;
  const std::uint64_t now = game_now(state);
  ThroneKingOutputs outputs;
  {
    Json new_king = king_from_claim(*king, {"totalCoins", "coins"});
    auto& game = state.throne_king;
    auto it = game.matches.find(event.token);
    if (it != game.matches.end() && it->second.match_active) {
      it->second.king = std::move(new_king);
      outputs = finish_throne_king_match(game.matches, event.token, now);
    }
  }
  co_await game::run_throne_king_outputs(state, std::move(outputs));
}

}  // namespace cv::overlay::pages
