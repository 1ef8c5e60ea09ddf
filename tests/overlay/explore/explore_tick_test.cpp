// The game tick and the page events of Throne King and Guess the Number,
// explored: a tick pass over a running match of every game whose clock runs
// out, and the pages' wins (a claim and a gift report never wait). Two pages of preset "tck", "t1" and "t2".
#include <gtest/gtest.h>

#include "catalogue.h"
#include "explorer.h"
#include "overlay/game_host/commands/control.h"
#include "overlay/game_host/tick/tick.h"

namespace cv::overlay::game::explore {
namespace {

const std::string kTickToken = "tck";

asio::awaitable<void> tick_start(ExploreWorld& world, std::string engine, Json settings) {
  cmd::GameControl command{std::move(engine), "startMatch", kTickToken, Json{{"settings", std::move(settings)}}};
  co_await handle_game_control(world.state(), std::move(command));
}

// The pages, and a match of each game whose clock has run out by the next
// pass (every clock counts from the first tick mark).
void tick_matches_ending(ExploreWorld& world) {
  world.connect("t1", kTickToken);
  world.connect("t2", kTickToken);
  world.settle();
  world.run(tick_start(world, "spinRoyale", Json{{"countdownSeconds", 1}, {"minParticipants", 0}}), "sr start");
  world.run(tick_start(world, "discDrop", Json{{"joinSeconds", 1}}), "dd start");
  world.run(tick_start(world, "throneKing", Json{{"countdown", 1}}), "tk start");
  world.run(tick_start(world, "guessTheNumber", Json{{"maxDuration", 1}, {"targetNumber", 3}, {"guessMode", "gift"}}),
            "guess start");
  world.run(tick_start(world, "coinMatch", Json{{"duration", 1}}), "coin start");
  world.run(run_tick_pass(world.state(), game_now(world.state())), "the first pass");
}

asio::awaitable<void> tick_pass_later(ExploreWorld& world, std::uint64_t after_ms) {
  co_await run_tick_pass(world.state(), game_now(world.state()) + after_ms);
}

TEST(ExploreTick, ATickPassEndsEveryGamesClock) {
  for (std::uint64_t after : {200u, 5'000u}) {
    Scenario scenario{"tick-pass-" + std::to_string(after), tick_matches_ending,
                      [after](ExploreWorld& world) { return tick_pass_later(world, after); }};
    expect_explored(scenario, interfering_actions(kTickToken, "t2"));
  }
}

TEST(ExploreTick, ThePagesClaimAndWin) {
  struct Case {
    std::string name;
    std::string event;
    Json payload;
  };
  const Json king{{"userId", "u1"}, {"nickname", "k"}, {"coins", 5}};
  const std::vector<Case> cases = {
      {"throne-instant-win", "throne:instantWin", Json{{"king", king}}},
      {"guess-instant-win", "guess:instantWin", Json{{"winner", {{"userId", "u2"}, {"guess", 3}}}}},
      {"guess-round-ended", "guess:roundEnded", Json::object()},
  };
  for (const Case& c : cases) {
    Scenario scenario{"page-" + c.name,
                      [](ExploreWorld& world) {
                        world.connect("t1", kTickToken);
                        world.connect("t2", kTickToken);
                        world.settle();
                        world.run(tick_start(world, "throneKing", Json{{"countdown", 60}}), "tk start");
                        world.run(tick_start(world, "guessTheNumber",
                                             Json{{"maxDuration", 60}, {"targetNumber", 3}, {"guessMode", "gift"}}),
                                  "guess start");
                      },
                      [c](ExploreWorld& world) { return page_event(world, "t1", c.event, c.payload); }};
    expect_explored(scenario, interfering_actions(kTickToken, "t2"));
  }
}

}  // namespace
}  // namespace cv::overlay::game::explore
