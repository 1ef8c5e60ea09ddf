/*
 * Builds the actions that tests run at the points where a scenario waits, and reports what came of
 * them. An action pairs a name with a coroutine; some add a set_up step that creates the state
 * they need and an applies check that tells whether they can act. interfering_actions assembles
 * the common list, with three add_ helpers appending to it in turn, and outside_host_commands
 * filters such a list by name, so the names carry meaning. expect_explored hands scenario and
 * actions to the explorer, raises its failures as test failures and adds its counts to one shared
 * tally.
 */
#include "catalogue.h"

#include <algorithm>
#include <tuple>

#include "census.h"
#include "common/clock.h"
#include "games/disc_drop.h"
#include "games/spin_royale/saving.h"
#include "overlay/game_host/command_loop.h"
#include "overlay/game_host/commands/broadcasts.h"
#include "overlay/game_host/commands/control.h"
#include "overlay/game_host/commands/query.h"
#include "overlay/game_host/page_way/page_admission.h"
#include "overlay/game_host/spin_royale/sr_guard.h"
#include "overlay/game_host/spin_royale/sr_reasons.h"
#include "overlay/game_host/tick/tick.h"
#include "overlay/pages/page_routes.h"

namespace cv::overlay::game::explore {

namespace {

// Everything but the world is taken by value, so the arguments live in the coroutine's own frame
// and survive its suspensions. The world is only referenced and must outlive the call.
asio::awaitable<void> control(ExploreWorld& world, std::string engine, std::string method, std::string token,
                              Json args) {
  cmd::GameControl command{std::move(engine), std::move(method), std::move(token), std::move(args)};
  co_await handle_game_control(world.state(), std::move(command));
}

Json settings_args(int countdown) {
  return Json{{"settings", {{"countdownSeconds", countdown}, {"minParticipants", 2}}}};
}

// The lambda captures copies because the action outlives this call and may run many times; each
// run passes fresh copies on to control. The name is the engine, a space and the method, such as
// "discDrop endMatch", a form that add_cloud_actions and outside_host_commands both compare
// against.
Action host_control(std::string engine, std::string method, const std::string& token, Json args) {
  std::string name = engine + " " + method;
  return Action{name, [=](ExploreWorld& world) { return control(world, engine, method, token, args); }};
}

// A paused match counts too: the test is only whether the preset has a match at all.
bool explore_sr_match_runs(ExploreWorld& world, const std::string& token) {
  return sr_find_match(world.state().spin_royale, token) != nullptr;
}

// The host starts the preset's match where none is, as it would before
// pausing, ending or timing one.
asio::awaitable<void> explore_sr_start_if_none(ExploreWorld& world, std::string token) {
  // An existing match is left as it is, so the scenario's own match is the one acted on. The
  // 90-second countdown is used only for a match started here.
  if (!explore_sr_match_runs(world, token)) {
    co_await control(world, std::string("spinRoyale"), std::string("startMatch"), token, settings_args(90));
  }
}

// A Spin Royale control that acts on a match only: it starts one first.
Action explore_sr_match_control(std::string method, const std::string& token, Json args = Json::object()) {
  // set_up supplies the match and applies looks again for it, so a start that was refused shows up
  // as an action that could not apply. set_up is a plain lambda that hands a copy of the token to
  // a coroutine.
  Action action = host_control("spinRoyale", std::move(method), token, std::move(args));
  action.set_up = [token](ExploreWorld& world) { return explore_sr_start_if_none(world, token); };
  action.applies = [token](ExploreWorld& world) { return explore_sr_match_runs(world, token); };
  return action;
}

// A resume needs a paused match: the host starts one and pauses it first.
Action explore_sr_resume(const std::string& token) {
  Action action = host_control("spinRoyale", "resumeMatch", token, Json::object());
  // This lambda is itself a coroutine and reads the token from its own closure, not from a copy in
  // the frame, so the action holding it must stay alive until the awaited set-up ends.
  action.set_up = [token](ExploreWorld& world) -> asio::awaitable<void> {
    co_await explore_sr_start_if_none(world, token);
    // The match is looked up after the await, since it may not have existed before. It can still
    // be null if the start was refused, and then nothing is paused.
    const SrMatch* match = sr_find_match(world.state().spin_royale, token);
    if (match && !match->is_paused) {
      co_await control(world, std::string("spinRoyale"), std::string("pauseMatch"), token, Json::object());
    }
  };
  action.applies = [token](ExploreWorld& world) {
    // The match is found afresh by token instead of being carried over from set_up, because it may
    // have been ended or replaced in between.
    const SrMatch* match = sr_find_match(world.state().spin_royale, token);
    return match && match->is_paused;
  };
  return action;
}

// A guard mode that is a change: the other mode is set first where the run
// is already in this one.
Action explore_guard_mode(bool enforce) {
  Action action{enforce ? "guard enforce" : "guard observe",
                [enforce](ExploreWorld& world) { return set_sr_guard_mode(world.state(), enforce); }};
  action.set_up = [enforce](ExploreWorld& world) -> asio::awaitable<void> {
    // With enforce true and the guard already on, set_up turns it off, applies then sees a
    // difference, and the run turns it on again. Without this step the run would set the mode it
    // already has and change nothing.
    if (world.state().spin_royale.guard_on == enforce) co_await set_sr_guard_mode(world.state(), !enforce);
  };
  action.applies = [enforce](ExploreWorld& world) { return world.state().spin_royale.guard_on != enforce; };
  return action;
}

bool explore_cloud_waits_now(ExploreWorld& world) { return !world.waiting_cloud_requests().empty(); }

}  // namespace

// A hold shows as a change only on a preset that is neither quarantined nor excluded already. A
// token with no preset entry yet passes the second test.
bool explore_hold_applies(ExploreWorld& world, const std::string& token) {
  const SrPreset* preset = sr_find_preset(world.state().spin_royale, token);
  return !is_preset_quarantined(world.state(), token) && !(preset && preset->excluded);
}

// The prefix goes into the entry id alone. Users {3, 4} with prefix "r" give the ids r3 and r4,
// but the userIds u3 and u4 and the names n3 and n4, so the same users can come back under new
// entries. Each one has 10 coins.
Json explore_wheel(const std::vector<int>& users, double timestamp, const std::string& prefix) {
  Json list = Json::array();
  for (int u : users) {
    list.push_back({{"id", prefix + std::to_string(u)}, {"userId", "u" + std::to_string(u)},
                    {"name", "n" + std::to_string(u)}, {"coins", 10}});
  }
  return {{"players", list}, {"timestamp", timestamp}, {"gameState", Json::object()}};
}

// Sends an event the way a connected page would: the token comes from the page, the route is found
// by event name, and admission is asked before the handler runs. An event that is not admitted is
// dropped without an error.
asio::awaitable<void> page_event(ExploreWorld& world, std::string socket, std::string name, Json payload) {
  const ExplorePage* page = world.page(socket);
  // A socket name with no page gives an empty token and no gone flag, so the event is still built
  // and admission decides on it.
  PageEvent event{page ? page->token : std::string(), socket, false, std::move(name), std::move(payload),
                  page ? page->gone() : nullptr};
  // The list is kept in a named local because the route found in it is still used after the
  // search, to check admission and start the handler.
  const auto routes = pages::page_routes();
  const auto route = std::find_if(routes.begin(), routes.end(), [&](const PageRoute& r) { return r.name == event.name; });
  // A misspelt event name must stop the test here; otherwise the action would do nothing and still
  // look as if it had run.
  if (route == routes.end()) throw std::logic_error("no route takes " + event.name);
  if (page_event_admitted(world.state(), route->admission, event)) co_await route->handler(world.state(), std::move(event));
}

// The order of this list matters at one place: add_cloud_actions looks at what is already there
// before it adds its own. `leaving` names the page that the "a page leaves" action disconnects.
std::vector<Action> interfering_actions(const std::string& token, const std::string& leaving) {
  std::vector<Action> actions = {
      host_control("spinRoyale", "startMatch", token, settings_args(90)),
      explore_sr_match_control("pauseMatch", token),
      explore_sr_match_control("endMatch", token),
      host_control("spinRoyale", "updateSettings", token, settings_args(45)),
      host_control("discDrop", "startMatch", token, settings_args(60)),
      host_control("discDrop", "endMatch", token, Json::object()),
  };
  // The reset is reported to the world only after the control has finished, with false here and
  // true for the champions reset below.
  actions.push_back(Action{"spinRoyale resetMatch", [token](ExploreWorld& world) -> asio::awaitable<void> {
                             co_await control(world, std::string("spinRoyale"), std::string("resetMatch"), token, Json::object());
                             world.note_reset(token, false);
                           }});
  actions.push_back(Action{"discDrop resetChampions", [token](ExploreWorld& world) -> asio::awaitable<void> {
                             co_await control(world, std::string("discDrop"), std::string("resetChampions"), token, Json::object());
                             world.note_reset(token, true);
                           }});
  actions.push_back(explore_guard_mode(false));
  actions.push_back(explore_guard_mode(true));
  // A page event the guard rejects, with a finding that holds at once. Only
  // a guard in force holds: where the run has it observing, the host turns
  // it on first, so the hold is taken in every run it is paired with.
  actions.push_back(Action{"a rejected page event holds the preset",
                           [token](ExploreWorld& world) -> asio::awaitable<void> {
                             if (!world.state().spin_royale.guard_on) co_await set_sr_guard_mode(world.state(), true);
                             // The finding starts with kSrHoldAtOnce, which makes this one
                             // rejection enough for a hold; applies has already ruled out a preset
                             // that is held or excluded.
                             co_await sr_guard_reject(world.state(), token, std::string("spinRoyale:spin"),
                                                      std::string(kSrHoldAtOnce) + ": u9 vs u1", game_now(world.state()));
                           },
                           [token](ExploreWorld& world) { return explore_hold_applies(world, token); }});
  actions.push_back(Action{"a page connects", [token](ExploreWorld& world) -> asio::awaitable<void> {
                             world.connect(std::string(kLatePage), token);
                             co_return;
                           }});
  actions.push_back(Action{"a page leaves",
                           [leaving](ExploreWorld& world) -> asio::awaitable<void> {
                             world.disconnect(leaving);
                             co_return;
                           },
                           [leaving](ExploreWorld& world) {
                             // A page that is unknown, or whose socket is already gone, cannot
                             // leave again, so such a run is counted as not applicable instead of
                             // as an effect.
                             const ExplorePage* page = world.page(leaving);
                             return page && !page->socket->gone.load();
                           }});
  actions.push_back(Action{"a cloud reply", [](ExploreWorld& world) -> asio::awaitable<void> {
                             // The ids are copied out first, so the loop that completes requests
                             // does not walk the pending map while those completions may change
                             // it.
                             std::vector<std::uint64_t> ids;
                             for (const auto& [id, slot] : world.state().pending_cloud_requests) ids.push_back(id);
                             for (std::uint64_t id : ids) {
                               complete_cloud_request(world.state(), id, true,
                                                      Json{{"settings", {{"countdownSeconds", 30}}},
                                                           {"customization", nullptr}});
                             }
                             co_return;
                           },
                           explore_cloud_waits_now});
  actions.push_back(Action{"a tick pass", [](ExploreWorld& world) { return run_tick_pass(world.state(), game_now(world.state())); }});
  // This page connects under kInventedToken instead of the scenario's token. It sends its wheel of
  // users 0 and 1 before it asks for a spin, so the request comes from a page that has already
  // synced players.
  actions.push_back(Action{"an invented-token page", [](ExploreWorld& world) -> asio::awaitable<void> {
                             const std::string invented(kInventedToken);
                             const std::string page = "inventor";
                             world.connect(page, invented);
                             Json wheel = explore_wheel(std::vector<int>{0, 1}, 1);
                             co_await page_event(world, page, std::string("spinRoyale:playerSync"), std::move(wheel));
                             co_await page_event(world, page, std::string("spinRoyale:spinRequest"), Json::object());
                           }});
  // This call comes before add_cloud_actions because it adds "coinMatch startMatch" and "coinMatch
  // endMatch", which the cloud helper then finds listed and leaves out.
  add_host_side_actions(actions, token);
  add_cloud_actions(actions, token);
  add_remaining_host_controls(actions, token);
  return actions;
}

// Reset and new wheel form one action, so nothing the explorer runs as a separate action comes
// between them. `board` must name a connected page, since page_event takes the token from it. The
// wheel holds r3 and r4 at timestamp 9000.
std::vector<Action> sr_board_actions(const std::string& token, const std::string& board) {
  std::vector<Action> actions;
  actions.push_back(Action{"spinRoyale resetMatch, then the board's new wheel",
                           [token, board](ExploreWorld& world) -> asio::awaitable<void> {
                             co_await control(world, std::string("spinRoyale"), std::string("resetMatch"), token,
                                              Json::object());
                             world.note_reset(token, false);
                             Json wheel = explore_wheel(std::vector<int>{3, 4}, 9000, "r");
                             co_await page_event(world, board, std::string("spinRoyale:playerSync"), std::move(wheel));
                           }});
  return actions;
}


// ---- The host's other games, its settings and its reads ----

void add_host_side_actions(std::vector<Action>& actions, const std::string& token) {
  // Each engine gets a start and an end with no set_up, so an end may well reach a game that has
  // no match.
  for (const char* engine : {"throneKing", "guessTheNumber", "coinMatch"}) {
    actions.push_back(host_control(engine, "startMatch", token, settings_args(30)));
    actions.push_back(host_control(engine, "endMatch", token, Json::object()));
  }
  actions.push_back(Action{"a settings broadcast", [token](ExploreWorld& world) {
                             return handle_overlay_broadcast(world.state(), std::string("settings"),
                                                             explore_settings_broadcast(token, 20));
                           }});
  // A store writer's failure reaches the game strand whenever the pool's write ends.
  actions.push_back(Action{"a store write fails", [](ExploreWorld& world) -> asio::awaitable<void> {
                             // Both games are told of the failure directly, so no real write has
                             // to fail and no file is touched.
                             sr_note_unsaved(world.state().spin_royale, kSpinRoyaleStore);
                             dd_note_unsaved(world.state().disc_drop);
                             co_return;
                           }});
  actions.push_back(Action{"a game query", [](ExploreWorld& world) {
                             const std::uint64_t id = world.next_command_id(kActionQueryId);
                             // The id is registered as owed before the query is handled, so the
                             // world already expects the answer however soon it comes.
                             world.owe_answer(id);
                             cmd::GameQuery query{id, "overlayServer", "counts", std::nullopt, Json::object()};
                             return handle_game_query(world.state(), std::move(query));
                           }});
}

// Removes actions by the start of their name, so renaming an action can move it in or out of the
// result. The engine prefixes end in a space and match every "engine method" name, and also the
// longer reset name in sr_board_actions. "a cloud wait times out" stays, while the reply and the
// refusal go. The list is taken by value, so the caller's own copy is untouched.
std::vector<Action> outside_host_commands(std::vector<Action> actions) {
  const std::vector<std::string> host_commands = {"spinRoyale ",      "discDrop ",        "throneKing ",
                                                  "guessTheNumber ",  "coinMatch ",       "guard ",
                                                  "a settings broadcast", "a game query", "a cloud reply",
                                                  "the cloud refuses"};
  std::erase_if(actions, [&](const Action& action) {
    return std::any_of(host_commands.begin(), host_commands.end(),
                       [&](const std::string& prefix) { return action.name.starts_with(prefix); });
  });
  return actions;
}

// The countdown appears under two keys and also in the theme: 20 gives countdownSeconds 20,
// countdown 20 and theme "t20". Broadcasts with different countdowns therefore differ in both
// settings and customization.
Json explore_settings_broadcast(const std::string& token, int countdown) {
  return Json{{"presetToken", token},
              {"settings", {{"countdownSeconds", countdown}, {"minParticipants", 2}, {"countdown", countdown}}},
              {"customization", {{"theme", "t" + std::to_string(countdown)}}}};
}

// ---- Cloud and Coin Match actions: the host's Coin Match controls, and the
// cloud answering, refusing or staying silent while a request waits.
void add_cloud_actions(std::vector<Action>& actions, const std::string& token) {
  for (const char* method : {"startMatch", "endMatch", "resetMatch"}) {
    Action action = host_control("coinMatch", method, token, Json{{"settings", {{"countdown", 60}}}});
    // An action whose name is already listed is skipped, so none runs twice under one name. After
    // add_host_side_actions only "coinMatch resetMatch" is new; on an empty list all three are
    // added.
    const bool listed = std::any_of(actions.begin(), actions.end(),
                                    [&](const Action& other) { return other.name == action.name; });
    if (!listed) actions.push_back(std::move(action));
  }
  // Answers each waiting request with a failure and an error text, where "a cloud reply" answers
  // with success and settings. Like that action it applies only while a request is waiting.
  actions.push_back(Action{"the cloud refuses", [](ExploreWorld& world) -> asio::awaitable<void> {
                             for (std::uint64_t id : world.waiting_cloud_requests()) {
                               complete_cloud_request(world.state(), id, false, Json{{"error", "cloud link down"}});
                             }
                             co_return;
                           },
                           explore_cloud_waits_now});
  actions.push_back(Action{"a cloud wait times out", [](ExploreWorld& world) -> asio::awaitable<void> {
                             // The time limit is made to expire through the world's timers, so the
                             // test does not have to sit out the real wait.
                             world.timers().expire_cloud_limits();
                             co_return;
                           },
                           explore_cloud_waits_now});
}
// ---- end of cloud and Coin Match actions

// ---- The host's remaining controls: every method of every game's
// control the list above lacks. A reset empties a game's state for the
// preset, so each runs at every point; the rest run in a seeded sample.
void add_remaining_host_controls(std::vector<Action>& actions, const std::string& token) {
  const Json seconds{{"seconds", 30}};
  const Json count{{"count", 5}};
  const Json none = Json::object();
  // Each row is an engine, a method and its arguments. The rows for endAll, pauseAll and resumeAll
  // get no match set up for them, so they also run where there is nothing to act on.
  const std::vector<std::tuple<const char*, const char*, Json>> controls = {
      {"discDrop", "resetMatch", none},
      {"throneKing", "resetMatch", none},
      {"guessTheNumber", "resetMatch", none},
      {"spinRoyale", "startAnotherRound", settings_args(75)},
      {"spinRoyale", "resumeMatch", none},
      {"spinRoyale", "endAll", none},
      {"spinRoyale", "pauseAll", none},
      {"spinRoyale", "resumeAll", none},
      {"spinRoyale", "addTime", seconds},
      {"spinRoyale", "markMatchEnded", none},
      {"spinRoyale", "setParticipantCount", count},
      {"throneKing", "pauseMatch", none},
      {"throneKing", "resumeMatch", none},
      {"throneKing", "addTime", seconds},
      {"throneKing", "endAll", none},
      {"throneKing", "pauseAll", none},
      {"throneKing", "resumeAll", none},
      {"throneKing", "updateSettings", settings_args(25)},
      {"guessTheNumber", "pauseMatch", none},
      {"guessTheNumber", "resumeMatch", none},
      {"guessTheNumber", "endAll", none},
      {"guessTheNumber", "pauseAll", none},
      {"guessTheNumber", "resumeAll", none},
      {"guessTheNumber", "updateSettings", settings_args(25)},
      {"discDrop", "pauseMatch", none},
      {"discDrop", "resumeMatch", none},
      {"discDrop", "addTime", seconds},
      {"discDrop", "endAll", none},
      {"discDrop", "pauseAll", none},
      {"discDrop", "resumeAll", none},
      {"discDrop", "markMatchEnded", none},
      {"discDrop", "updateSettings", settings_args(25)},
      {"coinMatch", "pauseMatch", none},
      {"coinMatch", "resumeMatch", none},
      {"coinMatch", "addTime", seconds},
      {"coinMatch", "setTimer", seconds},
      {"coinMatch", "endAll", none},
      {"coinMatch", "pauseAll", none},
      {"coinMatch", "resumeAll", none},
      {"coinMatch", "updateSettings", Json{{"settings", {{"countdown", 45}}}}},
      {"coinMatch", "setVouchKeywords", Json{{"keywords", {"trust"}}}},
      {"battleScore", "reset", none},
  };
  // Spin Royale's controls of one match act on a match the host starts first.
  const std::vector<std::string_view> sr_match_methods = {"addTime", "markMatchEnded", "setParticipantCount"};
  for (const auto& [engine, method, args] : controls) {
    const bool sr = std::string_view(engine) == "spinRoyale";
    // This is the default form, with no set_up. The two conditions below replace it whole for the
    // Spin Royale methods that need a match, or a paused one, to act on.
    Action action = host_control(engine, method, token, args);
    if (sr && std::string_view(method) == "resumeMatch") action = explore_sr_resume(token);
    if (sr && std::ranges::find(sr_match_methods, std::string_view(method)) != sr_match_methods.end()) {
      action = explore_sr_match_control(method, token, args);
    }
    // This must come after the replacements above, which overwrite the whole action and would lose
    // the flag. For example, "throneKing resetMatch" gets false and "throneKing addTime" gets
    // true.
    action.sampled = std::string_view(method) != "resetMatch";
    if (action.name == "discDrop resetMatch") {
      // Only the run step is replaced, so the name and the sampling flag stay as set. The world is
      // told of the reset after the control has finished, as with the resets in
      // interfering_actions.
      action.run = [token, args](ExploreWorld& world) -> asio::awaitable<void> {
        co_await control(world, std::string("discDrop"), std::string("resetMatch"), token, args);
        world.note_disc_drop_reset(token);
      };
    }
    actions.push_back(std::move(action));
  }
}
// ---- end of the host's remaining controls

Exploration expect_explored(const Scenario& scenario, const std::vector<Action>& actions) {
  // The census (explore_census_test.cpp) wants only where each scenario waits undisturbed.
  if (const std::optional<std::string> census = census_file()) {
    // In a census run the actions are not used at all: the scenario runs undisturbed, its waiting
    // sites are recorded, and the function returns before it touches the tally.
    Exploration plain = explore_undisturbed(scenario);
    census_record(*census, scenario.name, plain.sites);
    return plain;
  }
  Exploration result = explore(scenario, actions);
  // A scenario that never waits would pass without testing anything, so zero points is a failure
  // in itself. These checks do not stop the test, so each failure is listed and the counts are
  // still printed.
  EXPECT_GT(result.points, 0u) << scenario.name << ": no point to explore";
  for (const std::string& failure : result.failures) ADD_FAILURE() << failure;
  ExploreTally& tally = explore_tally();
  ++tally.scenarios;
  tally.points += result.points;
  tally.effective += result.effective;
  tally.inapplicable += result.inapplicable;
  std::cout << "[explore] " << scenario.name << ": " << result.points << " points, " << result.runs << " runs, "
            << result.effective << " where the action took effect, " << result.inapplicable
            << " where it could not apply\n";
  std::cout << "[explore] " << scenario.name << ": " << result.pair_runs << " pairs, " << result.sampled_runs
            << " sampled runs\n";
  // Labels are numbered from 1, in the order the explorer returned them.
  for (std::size_t i = 0; i < result.labels.size(); ++i) {
    std::cout << "[explore]   " << i + 1 << " " << result.labels[i] << "\n";
  }
  return result;
}

// The tally is a function-local static, so it is built on first use whatever the order of static
// initialisation, and expect_explored and the final report share the same object.
ExploreTally& explore_tally() {
  static ExploreTally tally;
  return tally;
}

namespace {

// The totals of every scenario the test program explored, once it ends.
class ExploreTallyReport final : public ::testing::Environment {
 public:
  void TearDown() override {
    const ExploreTally& tally = explore_tally();
    // Nothing is printed when no scenario was counted, which is also the case in a census run.
    if (tally.scenarios == 0) return;
    std::cout << "[explore] in all: " << tally.scenarios << " scenarios, " << tally.points << " points, "
              << tally.effective << " runs where the actions took effect, " << tally.inapplicable
              << " where one could not apply\n";
  }
};
// The initialiser registers the report before main starts, and the variable exists only to make
// that call happen. GoogleTest takes ownership of the environment, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const kExploreTallyReport =
    ::testing::AddGlobalTestEnvironment(new ExploreTallyReport);

}  // namespace

}  // namespace cv::overlay::game::explore
