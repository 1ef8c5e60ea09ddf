// The output runners explored on the host's controls of the games that have
// no scenario of their own (Throne King, Guess the Number, Coin Match), and a
// chat guess into a running Guess the Number round: each item's emits wait
// on the pages, with the next item decided only after.
#include <gtest/gtest.h>

#include "catalogue.h"
#include "explore_live.h"
#include "explorer.h"
#include "common/clock.h"
#include "overlay/game_host/tick/tick.h"

namespace cv::overlay::game::explore {
namespace {

const std::string kGamesToken = "games";

struct ControlRow {
  const char* scenario;
  const char* engine;
  const char* method;
  Json args;
  const char* started = nullptr;  // the engine's match, started in the set-up
};

asio::awaitable<void> host_says(ExploreWorld& world, std::string engine, std::string method, Json args) {
  cmd::GameControl control;  // built outside the co_await: g++ 12 rejects a braced list inside one
  control.engine = std::move(engine);
  control.method = std::move(method);
  control.token = kGamesToken;
  control.args = std::move(args);
  co_await handle_game_control(world.state(), std::move(control));
}

const Json kGameSettings{{"settings", {{"countdownSeconds", 60}, {"countdown", 60}, {"minNumber", 1}, {"maxNumber", 3}}}};

std::vector<ControlRow> control_rows() {
  return {
      {"dispatch-throne-king-start", "throneKing", "startMatch", kGameSettings},
      {"dispatch-throne-king-end", "throneKing", "endMatch", Json::object(), "throneKing"},
      {"dispatch-guess-start", "guessTheNumber", "startMatch", kGameSettings},
      {"dispatch-guess-end", "guessTheNumber", "endMatch", Json::object(), "guessTheNumber"},
      {"dispatch-coin-match-start", "coinMatch", "startMatch", kGameSettings},
      {"dispatch-coin-match-end", "coinMatch", "endMatch", Json::object(), "coinMatch"},
  };
}

// The catalogue's actions and the host's starts of the games it leaves out.
std::vector<Action> games_actions() {
  std::vector<Action> actions = interfering_actions(kGamesToken, "g2");
  for (const char* engine : {"throneKing", "guessTheNumber"}) {
    actions.push_back(Action{std::string(engine) + " startMatch", [engine](ExploreWorld& world) {
                               return host_says(world, engine, "startMatch", kGameSettings);
                             }});
  }
  return actions;
}

void games_pages(ExploreWorld& world) {
  world.connect("g1", kGamesToken);
  world.connect("g2", kGamesToken);
  world.settle();
}

TEST(ExploreDispatch, TheHostsControlsOfTheOtherGames) {
  for (const ControlRow& row : control_rows()) {
    Scenario scenario{row.scenario,
                      [&row](ExploreWorld& world) {
                        games_pages(world);
                        if (row.started) world.run(host_says(world, row.started, "startMatch", kGameSettings), "the start");
                        if (std::string_view(row.engine) == "coinMatch") {
                          Json gift = gift_of("alice", "m1", 100);
                          world.run(explore_live_event(world, "gift", std::move(gift)), "alice's gift");
                        }
                      },
                      [&row](ExploreWorld& world) { return host_says(world, row.engine, row.method, row.args); }};
    expect_explored(scenario, games_actions());
  }
}

// The tick ends a Throne King match whose time is up: the end's items (its
// last sync, the winner, the end command) reach the pages in turn.
TEST(ExploreDispatch, TheTickEndsAThroneKingMatch) {
  Scenario scenario{"dispatch-throne-king-time-up",
                    [](ExploreWorld& world) {
                      games_pages(world);
                      world.run(host_says(world, "throneKing", "startMatch", kGameSettings), "the start");
                      // Its time ran out a while ago: this pass finishes it.
                      world.state().throne_king.matches[kGamesToken].end_at = now_ms();
                    },
                    [](ExploreWorld& world) { return run_tick_pass(world.state(), now_ms() + 120'000); },
                    [](ExploreWorld& world) {
                      auto it = world.state().throne_king.matches.find(kGamesToken);
                      world.check_not_told_ended(kGamesToken,
                                                 it != world.state().throne_king.matches.end() && it->second.match_active);
                    }};
  // Another game's end tells the same pages "end" on the host's word, which
  // the check cannot tell from a stale one: those actions are left out here.
  std::vector<Action> actions = games_actions();
  std::erase_if(actions, [](const Action& a) { return a.name.ends_with("endMatch") || a.name.ends_with("endAll"); });
  expect_explored(scenario, actions);
}

TEST(ExploreDispatch, AChatGuessInARunningRound) {
  Scenario scenario{"dispatch-guess-chat",
                    [](ExploreWorld& world) {
                      games_pages(world);
                      world.run(host_says(world, "guessTheNumber", "startMatch", kGameSettings), "the start");
                    },
                    [](ExploreWorld& world) -> asio::awaitable<void> {
                      // One of these is the number.
                      for (const char* guess : {"1", "2", "3"}) {
                        Json chat{{"userId", "id-bob"}, {"uniqueId", "bob"}, {"comment", guess}};
                        co_await explore_live_event(world, "chat", std::move(chat));
                      }
                    }};
  expect_explored(scenario, games_actions());
}

}  // namespace
}  // namespace cv::overlay::game::explore
