// The world's own checks, each shown on a run that breaks it: a task of the
// game strand that throws, and a page that gets a preset's settings, Disc
// Drop leaderboard, Spin Royale leaderboard or pick, or Coin Match state or
// clock older than one it already got.
#include <gtest/gtest.h>

#include <stdexcept>

#include "catalogue.h"
#include "common/lenient_json.h"
#include "explorer.h"
#include "games/disc_drop.h"
#include "games/page_events.h"
#include "games/spin_royale/entries.h"
#include "overlay/game_host/commands/broadcasts.h"
#include "overlay/game_host/commands/control.h"

namespace cv::overlay::game::explore {
namespace {

const std::string kWorldToken = "world-preset";

bool names_violation(const Exploration& result, const std::string& text) {
  for (const std::string& failure : result.failures) {
    if (failure.find(text) != std::string::npos) return true;
  }
  return false;
}

asio::awaitable<void> world_task_that_throws(ExploreWorld& world) {
  co_await game_sleep(world.state(), std::chrono::milliseconds(5));
  throw std::runtime_error("its page went away");
}

TEST(ExploreWorldChecks, ATaskOfTheGameStrandThatThrowsFailsTheRun) {
  Scenario scenario{"world-throwing-task", [](ExploreWorld&) {},
                    [](ExploreWorld& world) -> asio::awaitable<void> {
                      world.state().tasks.spawn(world_task_that_throws(world));
                      co_return;
                    }};
  const Exploration result = explore(scenario, {});
  EXPECT_TRUE(names_violation(result, "a task of the game strand threw: its page went away"));
}

// Every run but the undisturbed one counts once, as taking effect or as
// finding nothing to act on: a scenario that waits twice, an action that can
// always act and one that never can.
TEST(ExploreWorldChecks, EachRunIsCountedOnceAsEffectiveOrNot) {
  Scenario scenario{"world-two-waits", [](ExploreWorld&) {},
                    [](ExploreWorld& world) -> asio::awaitable<void> {
                      co_await game_sleep(world.state(), std::chrono::milliseconds(5));
                      co_await game_sleep(world.state(), std::chrono::milliseconds(5));
                    }};
  const auto nothing = [](ExploreWorld&) -> asio::awaitable<void> { co_return; };
  const std::vector<Action> actions = {
      Action{"acts", nothing},
      Action{"finds nothing", nothing, [](ExploreWorld&) { return false; }},
  };
  const Exploration result = explore(scenario, actions);
  ASSERT_GT(result.pair_runs, 0u);
  EXPECT_EQ(result.effective + result.inapplicable, result.runs - 1);
  EXPECT_GE(result.inapplicable, 2u);
}

// The host's game query run twice in one run (a pair of it with itself) is
// two commands, each owed its own answer, not one command answered twice.
TEST(ExploreWorldChecks, AGameQueryTwiceInOneRunIsTwoCommands) {
  Scenario scenario{"world-two-queries", [](ExploreWorld&) {},
                    [](ExploreWorld& world) -> asio::awaitable<void> {
                      co_await game_sleep(world.state(), std::chrono::milliseconds(5));
                      co_await game_sleep(world.state(), std::chrono::milliseconds(5));
                    }};
  std::vector<Action> actions;
  add_host_side_actions(actions, kWorldToken);
  std::erase_if(actions, [](const Action& action) { return action.name != "a game query"; });
  ASSERT_EQ(actions.size(), 1u);
  const Exploration result = explore(scenario, actions);
  ASSERT_GT(result.pair_runs, 0u);
  EXPECT_TRUE(result.failures.empty()) << result.failures.front();
}

// The preset's settings as the cache held them, sent after a newer broadcast.
TEST(ExploreWorldChecks, APageGivenSettingsOlderThanItsOwnFailsTheRun) {
  Scenario scenario{"world-stale-settings",
                    [](ExploreWorld& world) {
                      world.run(handle_overlay_broadcast(world.state(), std::string("settings"),
                                                         explore_settings_broadcast(kWorldToken, 10)),
                                "the first settings");
                      world.connect("w1", kWorldToken);
                      world.settle();
                    },
                    [](ExploreWorld& world) -> asio::awaitable<void> {
                      Json older = world.state().preset_settings.find(kWorldToken)->second;
                      co_await handle_overlay_broadcast(world.state(), std::string("settings"),
                                                        explore_settings_broadcast(kWorldToken, 30));
                      co_await world.state().pages->emit_socket_checked("w1", std::string(game_events::kOverlaySettings),
                                                                       std::move(older));
                    }};
  const Exploration result = explore(scenario, {});
  EXPECT_TRUE(names_violation(result, "page w1 got settings of version"));
}

// A board built from a roster the preset has since replaced, sent after the
// newer roster's board.
TEST(ExploreWorldChecks, APageGivenADiscDropBoardOlderThanItsOwnFailsTheRun) {
  Scenario scenario{"world-stale-disc-drop-board",
                    [](ExploreWorld& world) {
                      world.connect("w1", kWorldToken);
                      world.connect("w2", kWorldToken);
                      world.settle();
                    },
                    [](ExploreWorld& world) -> asio::awaitable<void> {
                      const auto roster = [](const char* name) {
                        return Json{{"players", Json::array({Json{{"playerId", name}, {"name", name}}})}};
                      };
                      co_await page_event(world, "w2", std::string(game_events::kDiscDropPlayerSync), roster("old"));
                      const Json older = disc_drop_player_sync_entries(roster("old"), kWorldToken, 1);
                      co_await page_event(world, "w2", std::string(game_events::kDiscDropPlayerSync), roster("new"));
                      co_await world.state().pages->emit_socket_checked(
                          "w1", std::string(game_events::kDiscDropLeaderboardEvent), Json(older));
                    }};
  const Exploration result = explore(scenario, {});
  EXPECT_TRUE(names_violation(result, "page w1 got the Disc Drop leaderboard of version"));
}

asio::awaitable<void> sr_stale_board_run(ExploreWorld& world, Json old_wheel, Json new_wheel) {
  co_await page_event(world, "w2", std::string(game_events::kSrPlayerSync), old_wheel);
  co_await page_event(world, "w2", std::string(game_events::kSrPlayerSync), std::move(new_wheel));
  co_await world.state().pages->emit_socket_checked("w1", std::string(game_events::kSrLeaderboard),
                                                    build_spin_entries(old_wheel, kWorldToken, 1));
}

// A preview shown the newer wheel's board, then sent one built from the
// wheel the preset has since replaced.
TEST(ExploreWorldChecks, APageGivenASpinRoyaleBoardOlderThanItsOwnFailsTheRun) {
  Scenario scenario{"world-stale-spin-royale-board",
                    [](ExploreWorld& world) {
                      ConnectAuth preview;
                      preview.token = kWorldToken;
                      world.connect_as("w1", std::move(preview), true);
                      world.connect("w2", kWorldToken);
                      world.settle();
                    },
                    [](ExploreWorld& world) {
                      return sr_stale_board_run(world, explore_wheel({0, 1}, 1000), explore_wheel({0, 1, 2}, 2000));
                    }};
  const Exploration result = explore(scenario, {});
  EXPECT_TRUE(names_violation(result, "page w1 got the Spin Royale leaderboard of version"));
}

// What page `id` last received of `event` (null: nothing), with a spin
// command told apart from the other controls.
Json world_last_received(ExploreWorld& world, const std::string& id, std::string_view event,
                         std::string_view command = {}) {
  Json last;
  for (const Received& got : world.pages().received(id)) {
    if (got.event != event) continue;
    if (!command.empty() && lenient::member_or_null(got.payload, "command") != Json(command)) continue;
    last = got.payload;
  }
  return last;
}

asio::awaitable<void> sr_stale_pick_run(ExploreWorld& world, Json wheel, Json next_wheel) {
  co_await page_event(world, "w1", std::string(game_events::kSrPlayerSync), std::move(wheel));
  co_await page_event(world, "w1", std::string(game_events::kSrSpinRequest), Json::object());
  const Json older = world_last_received(world, "w1", game_events::kOverlayControl, "spin");
  // A new round on another wheel: the board's next request draws from it.
  cmd::GameControl reset{"spinRoyale", "resetMatch", kWorldToken, Json::object()};
  co_await handle_game_control(world.state(), std::move(reset));
  co_await page_event(world, "w1", std::string(game_events::kSrPlayerSync), std::move(next_wheel));
  co_await page_event(world, "w1", std::string(game_events::kSrSpinRequest), Json::object());
  co_await world.state().pages->emit_socket_checked("w1", std::string(game_events::kOverlayControl), older);
}

// A board told to spin to the pick of a new round, then sent the pick of
// the round before.
TEST(ExploreWorldChecks, APageGivenASpinRoyalePickOlderThanItsOwnFailsTheRun) {
  Scenario scenario{"world-stale-spin-royale-pick",
                    [](ExploreWorld& world) {
                      world.state().spin_royale.guard_on = true;
                      world.connect("w1", kWorldToken, "board");
                      world.settle();
                    },
                    [](ExploreWorld& world) {
                      return sr_stale_pick_run(world, explore_wheel({0, 1, 2}, 1000), explore_wheel({3, 4}, 2000, "r"));
                    }};
  const Exploration result = explore(scenario, {});
  EXPECT_TRUE(names_violation(result, "page w1 got the Spin Royale pick of version"));
}

asio::awaitable<void> coin_match_world_control(ExploreWorld& world, std::string method) {
  const Json args{{"settings", {{"countdown", 60}}}, {"seconds", 30}};
  cmd::GameControl control{"coinMatch", std::move(method), kWorldToken, args};
  co_await handle_game_control(world.state(), std::move(control));
}

asio::awaitable<void> coin_match_stale_run(ExploreWorld& world) {
  co_await coin_match_world_control(world, "startMatch");
  co_await coin_match_world_control(world, "pauseMatch");
  const Json paused_state = world_last_received(world, "w1", game_events::kOverlayState);
  const Json paused_clock = world_last_received(world, "w1", game_events::kOverlaySync);
  co_await coin_match_world_control(world, "setTimer");
  co_await coin_match_world_control(world, "resumeMatch");
  co_await world.state().pages->emit_socket_checked("w1", std::string(game_events::kOverlayState), paused_state);
  co_await world.state().pages->emit_socket_checked("w1", std::string(game_events::kOverlaySync), paused_clock);
}

// A page shown the match resumed on a clock set anew, then sent the state
// and the clock of its pause.
TEST(ExploreWorldChecks, APageGivenACoinMatchStateOlderThanItsOwnFailsTheRun) {
  Scenario scenario{"world-stale-coin-match-state",
                    [](ExploreWorld& world) {
                      world.connect("w1", kWorldToken);
                      world.settle();
                    },
                    coin_match_stale_run};
  const Exploration result = explore(scenario, {});
  EXPECT_TRUE(names_violation(result, "page w1 got the Coin Match state of version"));
  EXPECT_TRUE(names_violation(result, "page w1 got the Coin Match clock of version"));
}

}  // namespace
}  // namespace cv::overlay::game::explore
