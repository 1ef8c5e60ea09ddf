// Guess the Number page events: in gift mode the page counts the gifts and
// reports the closest guess and any exact hit; the host ends the round.
#include "common/clock.h"
#include "common/lenient_json.h"
#include "overlay/game_host/dispatch.h"
#include "overlay/pages/handlers.h"

namespace cv::overlay::pages {

namespace {

bool gift_mode(const GuessRound& round) { return lenient::text(round.settings, "guessMode") == "gift"; }

}  // namespace

Handler on_guess_gift_received(State& state, PageEvent event) {
  const Json* user = lenient::member(event.payload, "user");
  if (!user) co_return;
  Json entry = guess_entry_from_gift(*user, true);
  auto& game = state.guess_the_number;
  auto it = game.rounds.find(event.token);
  if (it == game.rounds.end()) co_return;
  GuessRound& round = it->second;
  if (round.active && !round.paused && gift_mode(round)) round.leader = std::move(entry);
}

Handler on_guess_instant_win(State& state, PageEvent event) {
  const Json* winner = lenient::member(event.payload, "winner");
  if (!winner) co_return;
  Json entry = guess_entry_from_gift(*winner, false);
  const std::uint64_t now = game_now(state);
  GuessOutputs outputs;
  {
    auto& game = state.guess_the_number;
    auto it = game.rounds.find(event.token);
    // A paused round still ends: the page saw the exact hit before the pause.
    if (it != game.rounds.end() && it->second.active && gift_mode(it->second)) {
      outputs = end_guess_round(game, event.token, "instantWin", std::move(entry), now);
    }
  }
  co_await game::run_guess_outputs(state, std::move(outputs));
}

Handler on_guess_round_ended(State& state, PageEvent event) {
  const std::uint64_t now = game_now(state);
  GuessOutputs outputs = end_guess_round_manually(state.guess_the_number, event.token, now);
  co_await game::run_guess_outputs(state, std::move(outputs));
}

}  // namespace cv::overlay::pages
