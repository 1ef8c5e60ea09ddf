// The host's commands that wait, explored: the controls of every game, the
// broadcasts, the game queries (each owed exactly one answer), the command
// loop and the shutdown. Two pages of preset "hst", "h1" and "h2".
#include <gtest/gtest.h>

#include "catalogue.h"
#include "explorer.h"
#include "overlay/game_host/commands/broadcasts.h"
#include "overlay/game_host/command_loop.h"
#include "overlay/game_host/commands/control.h"
#include "overlay/game_host/game_timers.h"
#include "overlay/game_host/connect/presence.h"
#include "overlay/game_host/commands/query.h"
#include "overlay/game_host/tick/tick.h"
#include "games/spin_royale/state.h"
#include "runtime/channel.h"

namespace cv::overlay::game::explore {
namespace {

const std::string kHostToken = "hst";

// What can run while a host command is handled: the pages, the tick.
std::vector<Action> host_actions() { return outside_host_commands(interfering_actions(kHostToken, "h2")); }

asio::awaitable<void> host_controls(ExploreWorld& world, std::string engine, std::string method, Json args) {
  cmd::GameControl command{std::move(engine), std::move(method), kHostToken, std::move(args)};
  co_await handle_game_control(world.state(), std::move(command));
}

Json host_match_settings() {
  return Json{{"settings",
               {{"countdownSeconds", 90}, {"minParticipants", 2}, {"countdown", 60}, {"maxDuration", 120},
                {"targetNumber", 7}, {"guessMode", "gift"}}}};
}

// The two pages, and a running match of each game named.
void host_pages_and_matches(ExploreWorld& world, const std::vector<std::string>& engines) {
  world.connect("h1", kHostToken);
  world.connect("h2", kHostToken);
  world.settle();
  for (const std::string& engine : engines) {
    world.run(host_controls(world, engine, "startMatch", host_match_settings()), "a start");
  }
}

const std::vector<std::string> kEveryGame = {"spinRoyale", "discDrop", "throneKing", "guessTheNumber", "coinMatch"};

struct HostControlCase {
  std::string engine;
  std::string method;
  bool running;  // the game's match runs before the control
};

TEST(ExploreHost, TheHostControlsEachGame) {
  const std::vector<HostControlCase> cases = {
      {"spinRoyale", "startMatch", false},   {"spinRoyale", "pauseMatch", true},
      {"spinRoyale", "endMatch", true},      {"spinRoyale", "resetMatch", true},
      {"spinRoyale", "endAll", true},        {"discDrop", "startMatch", false},
      {"discDrop", "endMatch", true},        {"discDrop", "resetChampions", true},
      {"throneKing", "startMatch", false},   {"throneKing", "endMatch", true},
      {"throneKing", "resetMatch", true},    {"guessTheNumber", "startMatch", false},
      {"guessTheNumber", "endMatch", true},  {"coinMatch", "startMatch", false},
      {"coinMatch", "endMatch", true},
  };
  for (const HostControlCase& c : cases) {
    Scenario scenario{"control-" + c.engine + "-" + c.method,
                      [c](ExploreWorld& world) {
                        host_pages_and_matches(world, c.running ? std::vector<std::string>{c.engine}
                                                                : std::vector<std::string>{});
                      },
                      [c](ExploreWorld& world) { return host_controls(world, c.engine, c.method, host_match_settings()); }};
    expect_explored(scenario, host_actions());
  }
}

asio::awaitable<void> host_broadcasts(ExploreWorld& world, std::string method, Json args) {
  co_await handle_overlay_broadcast(world.state(), std::move(method), std::move(args));
}

TEST(ExploreHost, TheHostBroadcasts) {
  struct Case {
    std::string name;
    std::string method;
    Json args;
    bool guard = false;  // the guard in force, so a reset tells the pages the server picks
  };
  Json entries_settings = explore_settings_broadcast(kHostToken, 40);
  entries_settings["settings"]["entriesTitle"] = "Entries";
  const std::vector<Case> cases = {
      {"settings", "settings", explore_settings_broadcast(kHostToken, 40)},
      {"settings-entries", "settings", entries_settings},
      {"control-start", "control", Json{{"presetToken", kHostToken}, {"command", "start"}}},
      {"control-reset", "control", Json{{"presetToken", kHostToken}, {"command", "reset"}}},
      {"control-reset-guarded", "control", Json{{"presetToken", kHostToken}, {"command", "reset"}}, true},
      {"to-all", "toAll", Json{{"event", "hello"}, {"data", {{"a", 1}}}}},
      {"admin-popup", "adminPopup", Json{{"text", "hi"}, {"durationMs", 1000}}},
      {"vouch-badges", "vouchBadgesToggled", Json{{"enabled", true}}},
  };
  for (const Case& c : cases) {
    Scenario scenario{"broadcast-" + c.name,
                      [c](ExploreWorld& world) {
                        world.state().spin_royale.guard_on = c.guard;
                        host_pages_and_matches(world, kEveryGame);
                        // An entries view of the preset, which a settings broadcast also tells.
                        world.pages().open("entries");
                        world.pages().add_to_room("entries", sr_entries_room(kHostToken));
                      },
                      [c](ExploreWorld& world) { return host_broadcasts(world, c.method, c.args); }};
    expect_explored(scenario, host_actions());
  }
}

constexpr std::uint64_t kHostQueryId = 7;

asio::awaitable<void> host_asks(ExploreWorld& world, std::string engine, std::string method, Json args) {
  world.owe_answer(kHostQueryId);
  cmd::GameQuery query{kHostQueryId, std::move(engine), std::move(method), kHostToken, std::move(args)};
  co_await handle_game_query(world.state(), std::move(query));
}

// An installed board the host can choose, its choice saved.
void host_board_installed(ExploreWorld& world) {
  OverlayConfig config;
  config.manifest["spin-royale-neon.html.enc"] = "";
  world.state().assets = std::make_shared<const OverlayConfig>(std::move(config));
  world.state().board_links->replace({}, true);
  world.pages().open("board");
  world.pages().add_to_room("board", board::board_room("SPIN_ROYALE"));
}

TEST(ExploreHost, TheHostsQueriesAreAnsweredOnce) {
  struct Case {
    std::string engine;
    std::string method;
    Json args;
  };
  const std::vector<Case> cases = {
      {"spinRoyale", "getState", Json::object()},
      {"spinRoyale", "listHistory", Json::object()},
      {"spinRoyale", "restoreHistory", Json{{"id", "none"}}},
      {"discDrop", "getState", Json::object()},
      {"throneKing", "listActive", Json::object()},
      {"guessTheNumber", "getState", Json::object()},
      {"coinMatch", "getMatchState", Json::object()},
      {"overlayServer", "counts", Json::object()},
      {"overlayServer", "setActiveBoard",
       Json{{"gameType", "spin-royale"}, {"themeId", "neon"}, {"presetToken", kHostToken}}},
  };
  for (const Case& c : cases) {
    Scenario scenario{"query-" + c.engine + "-" + c.method,
                      [](ExploreWorld& world) {
                        host_pages_and_matches(world, kEveryGame);
                        host_board_installed(world);
                      },
                      [c](ExploreWorld& world) { return host_asks(world, c.engine, c.method, c.args); }};
    expect_explored(scenario, host_actions());
  }
}

// A board the host puts back from the history, while the page's wheel is idle.
asio::awaitable<void> host_restores_newest(ExploreWorld& world) {
  const SrPreset* preset = sr_find_preset(world.state().spin_royale, kHostToken);
  const std::string id = preset && !preset->history.empty() ? preset->history.front().id : std::string("none");
  Json args = Json::object();
  args["id"] = id;
  co_await host_asks(world, "spinRoyale", "restoreHistory", std::move(args));
}

TEST(ExploreHost, TheHostRestoresABoardFromTheHistory) {
  Scenario scenario{"query-spinRoyale-restore-found",
                    [](ExploreWorld& world) {
                      host_pages_and_matches(world, {});
                      world.run(page_event(world, "h1", "spinRoyale:playerSync", explore_wheel({0, 1, 2}, 1000)),
                                "a wheel");
                      world.run(host_broadcasts(world, "control", Json{{"presetToken", kHostToken}, {"command", "reset"}}),
                                "a reset kept in the history");
                    },
                    host_restores_newest};
  const Exploration explored = expect_explored(scenario, host_actions());
  EXPECT_GT(explored.points, 1u) << "the restore was refused";
}

// The command loop takes a control, a query and the shutdown in turn, then
// ends the host: every page told and cut off, what the games changed saved,
// the query answered once.
asio::awaitable<void> host_command_loop(ExploreWorld& world) {
  auto wake = std::make_shared<rt::Wake>();
  auto commands = rt::make_channel<OverlayCommand>(8, wake);
  auto events = rt::make_channel<LiveEvent>(8, wake);
  world.owe_answer(kHostQueryId);
  std::vector<OverlayCommand> sent = {
      cmd::GameControl{"discDrop", "endMatch", kHostToken, Json::object()},
      cmd::GameQuery{kHostQueryId, "overlayServer", "counts", std::nullopt, Json::object()}, cmd::Shutdown{}};
  for (OverlayCommand& command : sent) commands.tx.try_send(command);
  co_await run_command_loop(world.ptr(), std::move(events.rx), std::move(commands.rx), nullptr);
}

// Once the shutdown handed the games' state to the store, nothing else of
// the game strand runs (the host's tasks are closed, the tick has ended, the
// host's commands wait for the loop): an action held there is not a run.
void host_saved_all(ExploreWorld& world) {
  if (world.gate().held_label() == "disconnect_all") return;
  if (world.state().spin_royale.dirty) world.violation("the shutdown left Spin Royale's changes unsaved");
  if (world.state().disc_drop.dirty) world.violation("the shutdown left Disc Drop's changes unsaved");
}

TEST(ExploreHost, TheCommandLoopToItsShutdown) {
  Scenario scenario{"command-loop",
                    [](ExploreWorld& world) {
                      world.state().spin_royale.persistence_on = true;
                      host_pages_and_matches(world, kEveryGame);
                    },
                    host_command_loop, host_saved_all};
  expect_explored(scenario, host_actions());
}

// The shutdown while host tasks wait: a deferred spin request's retry and
// the grace of a preset whose pages all left.
asio::awaitable<void> host_shuts_down(ExploreWorld& world) { co_await shut_down_host(world.state(), nullptr); }

// The shutdown while the tick runs: the tick's wait between passes, a pass,
// then the shutdown's wait for the tick to end before the games are saved.
asio::awaitable<void> host_ticks_then_shuts_down(ExploreWorld& world) {
  world.state().tick_task = world.state().tasks.spawn(run_game_tick(world.ptr()));
  co_await game_sleep(world.state(), std::chrono::milliseconds(300));
  co_await shut_down_host(world.state(), nullptr);
}

TEST(ExploreHost, TheShutdownWhileTheTickRuns) {
  Scenario scenario{"shutdown-tick-running",
                    [](ExploreWorld& world) {
                      world.state().spin_royale.persistence_on = true;
                      world.state().spin_royale.guard_on = true;
                      host_pages_and_matches(world, {"spinRoyale", "discDrop"});
                      world.run(page_event(world, "h1", "spinRoyale:playerSync", explore_wheel({0, 1, 2}, 1000)),
                                "a wheel");
                    },
                    host_ticks_then_shuts_down, host_saved_all};
  expect_explored(scenario, outside_host_commands(interfering_actions(kHostToken, "h2")));
}

TEST(ExploreHost, TheShutdownWhileTasksWait) {
  Scenario scenario{"shutdown-tasks-waiting",
                    [](ExploreWorld& world) {
                      world.state().spin_royale.persistence_on = true;
                      world.state().spin_royale.guard_on = true;
                      host_pages_and_matches(world, {"discDrop"});
                      world.connect("w1", "gone");
                      world.settle();
                      world.run(page_event(world, "h1", "spinRoyale:playerSync", explore_wheel({0, 1, 2}, 1000)),
                                "a wheel");
                      world.spawn(page_event(world, "h1", "spinRoyale:spinRequest", Json{{"missing", "c1"}, {"syncAt", 2000}}),
                                  "a deferred request");
                      world.disconnect("w1");
                      world.drain();
                    },
                    host_shuts_down, host_saved_all};
  expect_explored(scenario, outside_host_commands(interfering_actions(kHostToken, "h2")));
}

}  // namespace
}  // namespace cv::overlay::game::explore
