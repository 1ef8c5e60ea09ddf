// Battle Score page event: a page that has just loaded asks for the battle
// as it stands, and only that page gets the answer.
#include <algorithm>

#include "common/clock.h"
#include "common/saturating.h"
#include "games/page_events.h"
#include "overlay/pages/handlers.h"

namespace cv::overlay::pages {

Handler on_battle_request_state(State& state, PageEvent event) {
  const std::int64_t now = sat::to_i64(game_now(state));
  BattleScoreEngine& engine = state.battle_score;
  Json reply = Json{{"isInBattle", false}};
  if (!engine.battles.empty()) {
    // One streamer per service; with more, the first record stands for them.
    BattleState& battle = engine.battles.begin()->second;
    if (battle.in_battle) battle.remaining_ms = std::max<std::int64_t>(sat::sub(battle.end_ms, now), 0);
    reply = battle_state_json(battle);
  }
  state.pages->emit_socket(std::move(event.socket_id), std::string(game_events::kBattleUpdate), std::move(reply));
  co_return;
}

}  // namespace cv::overlay::pages
