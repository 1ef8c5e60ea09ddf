// Spin Royale's game controls end to end on a host without sockets: a table
// of commands with the wheel page's last sync and the matches before, the
// emits to the preset's pages and the host, and the state after; then the
// output runner's match-end notice.
#include "overlay/game_host/commands/control.h"

#include <gtest/gtest.h>

#include <functional>

#include "../../../games/temp_state_dir.h"
#include "common/clock.h"
#include "../commands/control_case.h"
#include "../host_fixture.h"
#include "../host_sent.h"
#include "overlay/game_host/dispatch.h"
#include "overlay/game_host/connect/presence.h"
#include "../../../games/sr_preset_access.h"

namespace cv::overlay::game::test {

using namespace cv::sr_test;
namespace {

using testing_support::TempStateDir;
using Setup = std::function<void(SpinRoyaleState&)>;

// In milliseconds, the unit of now_ms() and paused_at. The pause cases build their ages from it,
// such as 4 * kHour + 60'000 for a pause one minute past four hours.
constexpr std::uint64_t kHour = 3'600'000;

// A payload of "<spin>" stands for the server's spin command, whose angle is random.
const Json kSpin = "<spin>";

using SrControlCase = GameControlCase<SpinRoyaleState>;

// For emits whose payload is the command name alone. Commands with further fields, such as addTime
// with its seconds, call control directly, because payloads are compared whole.
PageEmit command(const std::string& token, const std::string& name) { return control(token, Json{{"command", name}}); }

// countdownSeconds is where a started match gets its clock: a start with these settings is
// expected to leave time_left at 90. running() stores the same settings but takes its clock from
// its argument.
const Json kSettings = {{"countdownSeconds", 90}, {"minParticipants", 2}};

// A start or reset that did something lifts the preset's hold first: its
// pages are unpaused before the game's own emits (the guard is off here, so
// no server picks follow).
std::vector<PageEmit> released(const std::string& token, std::vector<PageEmit> then) {
  // The unpause has to come first because the test compares emits as an ordered list. `then` is
  // taken by value, so the caller's list is not changed.
  then.insert(then.begin(), to(token, "spinRoyale:paused", Json{{"paused", false}}));
  return then;
}

// The emits of a start that drops the old round: a reset that spares manually added players, the
// settings, then the start with the same settings again. Cases that send no "settings" member pass
// an empty object here.
std::vector<PageEmit> fresh_start(const std::string& token, const Json& settings = kSettings) {
  return {control(token, Json{{"command", "reset"}, {"preserveManualPlayers", true}}),
          to(token, "overlay:settings", Json{{"settings", settings}}),
          control(token, Json{{"command", "start"}, {"settings", settings}})};
}
// The emits of a start on a wheel that still has its round to play. There is no reset in front,
// and keepPlayers tells the page to hold on to its roster.
std::vector<PageEmit> keep_roster_start(const std::string& token) {
  return {to(token, "overlay:settings", Json{{"settings", kSettings}}),
          control(token, Json{{"command", "start"}, {"settings", kSettings}, {"keepPlayers", true}})};
}
// The page gets the same emits whether the last round was complete or the wheel was idle. The two
// cases differ only in participant_count afterwards: 0 after a completed round, 2 on an idle
// wheel.
std::vector<PageEmit> another_round(const std::string& token) {
  return {to(token, "overlay:settings", Json{{"settings", kSettings}}),
          control(token, Json{{"command", "startAnotherRound"}, {"settings", kSettings}})};
}

// The wheel page's sync: two players and the round flags given.
Json wheel(Json game_state) {
  // Two players, so a start that keeps the roster must end with participant_count 2, and one that
  // starts afresh with 0. The two numbers tell the paths apart.
  Json players = {{{"id", "s1"}, {"userId", "a"}, {"coins", 5}}, {{"id", "s2"}, {"userId", "b"}, {"coins", 3}}};
  return Json{{"players", std::move(players)}, {"gameState", std::move(game_state)}};
}

// Puts a page's sync in p1's state. The document is captured by value because the tables are built
// before the tests run, long after which the setup is called.
Setup synced(Json doc, bool tracked = false) {
  return [doc, tracked](SpinRoyaleState& s) {
    slot(s, "p1", &SrPreset::player_sync) = doc;
    // Written only when asked for, so that a case without it leaves the member unset rather than
    // set to false.
    if (tracked) slot(s, "p1", &SrPreset::tracked) = true;
  };
}

// An active match of two participants unless told otherwise. Pass 0 participants to reach the path
// where ending a match has nobody to spin for.
SrMatch running(std::int64_t time_left, std::int64_t participants = 2) {
  SrMatch m;
  m.settings = kSettings;
  m.time_left = time_left;
  m.participant_count = participants;
  m.is_active = true;
  return m;
}
// A running match of p1 paused `ago` ms before the control runs (0: a pause without a time).
Setup paused_for(std::uint64_t ago, bool by_all) {
  // The clock is read inside the lambda, when the case's setup runs. Reading it while the table is
  // built would add the running time of earlier tests to the pause's age.
  return [ago, by_all](SpinRoyaleState& s) {
    SrMatch m = running(30);
    m.is_paused = true;
    // 0 is kept as it is and means no time was recorded, which is what pauseMatch leaves behind.
    // Otherwise the age is subtracted: kHour gives a paused_at 3,600,000 ms before now.
    m.paused_at = ago == 0 ? 0 : now_ms() - ago;
    m.paused_by_all = by_all;
    slot(s, "p1", &SrPreset::match) = m;
  };
}
// Stores a copy of the given match. The token matters for the commands that reach all presets,
// where a second match is put under p2.
Setup with_match(SrMatch m, std::string token = "p1") {
  return [m, token](SpinRoyaleState& s) { slot(s, token, &SrPreset::match) = m; };
}
// Runs a, then b on the same state, so b wins where both write the same member. Both are called
// without a check, so neither may be an empty function.
Setup both(Setup a, Setup b) {
  return [a, b](SpinRoyaleState& s) {
    a(s);
    b(s);
  };
}

// For checks on a match that should be there. Cases that expect no match ask none() instead of
// reading through this.
SrMatch& match(SpinRoyaleState& s, const std::string& token = "p1") { return get(s, token, &SrPreset::match); }

// Each row gives the name, engine, method, arguments, setup, expected page emits, expected host
// messages and the check of the state after. An empty list is an expectation too: nothing may be
// sent there. A nullptr setup starts from the host's initial state.
std::vector<SrControlCase> start_cases() {
  return {
      {"StartWithoutSyncIsFresh", "spinRoyale", "startMatch", Json{{"settings", kSettings}}, nullptr, released("p1", fresh_start("p1")), {},
       [](SpinRoyaleState& s) {
         // With no sync there is no roster to count, so participant_count is 0, while the clock
         // still starts from countdownSeconds.
         EXPECT_TRUE(match(s).is_active);
         EXPECT_EQ(match(s).time_left, 90);
         EXPECT_EQ(match(s).participant_count, 0);
         EXPECT_EQ(match(s).settings, kSettings);
       }},
      {"StartOnACompletedRoundIsFreshAndKeepsTheOldWheelInTheHistory", "spinRoyale", "startMatch", Json{{"settings", kSettings}},
       synced(wheel({{"roundComplete", true}, {"hasSpun", true}})), released("p1", fresh_start("p1")), {},
       [](SpinRoyaleState& s) {
         // The synced wheel has two players, yet the count is 0: a completed round's roster is not
         // carried over. The old wheel is kept as one history entry with the reason "reset".
         EXPECT_EQ(match(s).participant_count, 0);
         ASSERT_EQ(slot(s, "p1", &SrPreset::history).size(), 1u);
         EXPECT_EQ(slot(s, "p1", &SrPreset::history).front().reason, "reset");
       }},
      {"StartOnAnIdleWheelKeepsItsRoster", "spinRoyale", "startMatch", Json{{"settings", kSettings}}, synced(wheel({})),
       released("p1", keep_roster_start("p1")), {},
       [](SpinRoyaleState& s) {
         // The count comes from the sync's two players. The history stays empty because this start
         // resets nothing.
         EXPECT_EQ(match(s).participant_count, 2);
         EXPECT_TRUE(slot(s, "p1", &SrPreset::history).empty());
       }},
      {"AnotherRoundAfterACompletedRoundStartsAfresh", "spinRoyale", "startAnotherRound", Json{{"settings", kSettings}},
       synced(wheel({{"roundComplete", true}, {"hasSpun", true}})), released("p1", another_round("p1")), {},
       [](SpinRoyaleState& s) { EXPECT_EQ(match(s).participant_count, 0); }},
      {"AnotherRoundOnAnIdleWheelKeepsItsRoster", "spinRoyale", "startAnotherRound", Json{{"settings", kSettings}},
       synced(wheel({})), released("p1", another_round("p1")), {},
       [](SpinRoyaleState& s) { EXPECT_EQ(match(s).participant_count, 2); }},
      // The command's "settings" is the start's settings, not the command itself.
      {"StartTakesOnlyTheSettingsMember", "spinRoyale", "startMatch", Json{{"countdownSeconds", 90}}, nullptr,
       released("p1", fresh_start("p1", Json::object())), {},
       [](SpinRoyaleState& s) {
         // countdownSeconds sits beside where "settings" would be, so it is not picked up: the
         // match starts with empty settings and a clock of 0 instead of 90.
         EXPECT_EQ(match(s).time_left, 0);
         EXPECT_EQ(match(s).settings, Json::object());
       }},
      {"StartOnAnActiveMatchDoesNothing", "spinRoyale", "startMatch", Json{{"settings", kSettings}}, with_match(running(30)), {}, {},
       [](SpinRoyaleState& s) { EXPECT_EQ(match(s).time_left, 30); }},
      {"StartOnARunningPageDoesNothing", "spinRoyale", "startMatch", Json{{"settings", kSettings}},
       synced(wheel({{"isRunning", true}}), true), {}, {},
       [](SpinRoyaleState& s) { EXPECT_TRUE(none(s, &SrPreset::match)); }},
      {"StartOnAPausedPageResumesIt", "spinRoyale", "startMatch", Json{{"settings", kSettings}},
       synced(wheel({{"isRunning", true}, {"isPaused", true}}), true), released("p1", {command("p1", "resume")}), {},
       [](SpinRoyaleState& s) { EXPECT_TRUE(none(s, &SrPreset::match)); }},
  };
}

// These cases separate a pause of one match from a pause of all. resumeAll lifts only pauses
// marked paused_by_all that are recent enough: one hour old is resumed, four hours and a minute is
// not. resumeMatch has neither limit and lifts even a five-hour-old pause made by pauseAll.
std::vector<SrControlCase> pause_cases() {
  return {
      {"PauseMatchPauses", "spinRoyale", "pauseMatch", nullptr, with_match(running(30)), {command("p1", "pause")}, {},
       [](SpinRoyaleState& s) {
         // A single pause carries no mark and no time. That is the state paused_for(0, false)
         // builds for the resumeAll case below.
         EXPECT_TRUE(match(s).is_paused);
         EXPECT_FALSE(match(s).paused_by_all);
         EXPECT_EQ(match(s).paused_at, 0u);
       }},
      {"ResumeMatchResumesAnyPause", "spinRoyale", "resumeMatch", nullptr, paused_for(5 * kHour, true),
       {command("p1", "resume")}, {}, [](SpinRoyaleState& s) { EXPECT_FALSE(match(s).is_paused); }},
      {"PauseAllMarksItsPauses", "spinRoyale", "pauseAll", nullptr, both(with_match(running(30)), with_match(running(20), "p2")),
       {command("p1", "pause"), command("p2", "pause")}, {},
       [](SpinRoyaleState& s) {
         // The test sends its command with token p1, so checking p2 shows that pauseAll went past
         // the named preset. The mark and the time are what a later resumeAll goes by.
         EXPECT_TRUE(match(s, "p2").is_paused);
         EXPECT_TRUE(match(s, "p2").paused_by_all);
         EXPECT_NE(match(s, "p2").paused_at, 0u);
       }},
      {"ResumeAllLeavesAPauseMatchPaused", "spinRoyale", "resumeAll", nullptr, paused_for(0, false), {}, {},
       [](SpinRoyaleState& s) { EXPECT_TRUE(match(s).is_paused); }},
      {"ResumeAllResumesItsOwnPause", "spinRoyale", "resumeAll", nullptr, paused_for(kHour, true),
       {command("p1", "resume")}, {}, [](SpinRoyaleState& s) { EXPECT_FALSE(match(s).is_paused); }},
      {"ResumeAllLeavesAPauseOlderThanFourHours", "spinRoyale", "resumeAll", nullptr,
       paused_for(4 * kHour + 60'000, true), {}, {},
       [](SpinRoyaleState& s) { EXPECT_TRUE(match(s).is_paused); }},
  };
}

// addTime sends the page a command with a non-negative number: -5 becomes removeTime with 5, and
// the match's clock goes from 3 to 0, not to -2. Seconds that are not an integer in the signed
// 64-bit range count as 0, even 30.0, and the page is still sent addTime with 0.
std::vector<SrControlCase> clock_and_end_cases() {
  return {
      {"RemoveTimeStopsAtZero", "spinRoyale", "addTime", Json{{"seconds", -5}}, with_match(running(3)),
       {control("p1", Json{{"command", "removeTime"}, {"seconds", 5}})}, {},
       [](SpinRoyaleState& s) { EXPECT_EQ(match(s).time_left, 0); }},
      {"FloatSecondsCountAsZero", "spinRoyale", "addTime", Json{{"seconds", 30.0}}, with_match(running(40)),
       {control("p1", Json{{"command", "addTime"}, {"seconds", 0}})}, {},
       [](SpinRoyaleState& s) { EXPECT_EQ(match(s).time_left, 40); }},
      {"FractionalSecondsCountAsZero", "spinRoyale", "addTime", Json{{"seconds", 2.9}}, with_match(running(40)),
       {control("p1", Json{{"command", "addTime"}, {"seconds", 0}})}, {},
       [](SpinRoyaleState& s) { EXPECT_EQ(match(s).time_left, 40); }},
      {"TextSecondsCountAsZero", "spinRoyale", "addTime", Json{{"seconds", "20"}}, with_match(running(40)),
       {control("p1", Json{{"command", "addTime"}, {"seconds", 0}})}, {},
       [](SpinRoyaleState& s) { EXPECT_EQ(match(s).time_left, 40); }},
      {"SecondsPastTheSignedRangeCountAsZero", "spinRoyale", "addTime", Json{{"seconds", 18446744073709551615ULL}},
       with_match(running(40)), {control("p1", Json{{"command", "addTime"}, {"seconds", 0}})}, {},
       [](SpinRoyaleState& s) { EXPECT_EQ(match(s).time_left, 40); }},
      {"AddTimeToAnEndedMatchOnlyTellsThePage", "spinRoyale", "addTime", Json{{"seconds", 10}},
       [](SpinRoyaleState& s) {
         // running() makes an active match, so the flag is cleared afterwards. The page is told of
         // the 10 seconds, but the ended match's clock stays at 0.
         slot(s, "p1", &SrPreset::match) = running(0);
         slot(s, "p1", &SrPreset::match).is_active = false;
       },
       {control("p1", Json{{"command", "addTime"}, {"seconds", 10}})}, {},
       [](SpinRoyaleState& s) { EXPECT_EQ(match(s).time_left, 0); }},
      {"AddTimeWithoutMatchDoesNothing", "spinRoyale", "addTime", Json{{"seconds", 10}}, nullptr, {}, {}, nullptr},
      {"EndMatchSpinsAJoinedWheel", "spinRoyale", "endMatch", nullptr, both(with_match(running(30)), synced(wheel({}))),
       {control("p1", kSpin)}, {}, [](SpinRoyaleState& s) { EXPECT_FALSE(match(s).is_active); }},
      {"EndMatchWithoutParticipantsEndsThePage", "spinRoyale", "endMatch", nullptr, with_match(running(30, 0)),
       {command("p1", "end")}, {}, [](SpinRoyaleState& s) { EXPECT_FALSE(match(s).is_active); }},
      {"EndAllSpinsActiveMatchesOnly", "spinRoyale", "endAll", nullptr,
       [](SpinRoyaleState& s) {
         // p1 has a wheel with two players just like p2, so the ended match is the one thing that
         // keeps it from being spun.
         slot(s, "p1", &SrPreset::match) = running(0);
         slot(s, "p1", &SrPreset::match).is_active = false;
         slot(s, "p1", &SrPreset::player_sync) = wheel({});
         slot(s, "p2", &SrPreset::match) = running(30);
         slot(s, "p2", &SrPreset::player_sync) = wheel({});
       },
       {control("p2", kSpin)}, {}, [](SpinRoyaleState& s) { EXPECT_FALSE(match(s, "p2").is_active); }},
      {"ResetForgetsTheWheel", "spinRoyale", "resetMatch", nullptr, both(with_match(running(30)), synced(wheel({}), true)),
       released("p1", {control("p1", Json::object({{"command", "reset"}}))}),
       {{"spin-royale-leaderboard",
         Json{{"presetToken", "p1"}, {"players", Json::array()}, {"totalPlayers", 0}, {"playerCount", 0},
              {"totalCoins", 0}, {"paidCoins", 0}, {"queuePlayers", Json::array()}, {"queueCount", 0}}}},
       [](SpinRoyaleState& s) {
         // The setup filled all three members, so their absence shows that the reset removed them.
         // The wheel survives only as a history entry, and the host is sent an empty leaderboard.
         EXPECT_TRUE(none(s, &SrPreset::match));
         EXPECT_TRUE(none(s, &SrPreset::player_sync));
         EXPECT_TRUE(none(s, &SrPreset::tracked));
         ASSERT_EQ(slot(s, "p1", &SrPreset::history).size(), 1u);
         EXPECT_EQ(slot(s, "p1", &SrPreset::history).front().reason, "reset");
       }},
      {"MarkMatchEnded", "spinRoyale", "markMatchEnded", nullptr, with_match(running(30)), {}, {},
       [](SpinRoyaleState& s) { EXPECT_FALSE(match(s).is_active); }},
      {"UpdateSettingsMergesIntoTheMatch", "spinRoyale", "updateSettings", Json{{"settings", {{"autoSpin", true}}}},
       with_match(running(30)), {}, {},
       [](SpinRoyaleState& s) {
         // autoSpin is added and countdownSeconds keeps its 90, so an update with some of the
         // settings does not wipe out the others.
         EXPECT_EQ(match(s).settings["autoSpin"], true);
         EXPECT_EQ(match(s).settings["countdownSeconds"], 90);
       }},
      {"SetParticipantCountTakesIntegersOnly", "spinRoyale", "setParticipantCount", Json{{"count", 7}}, with_match(running(30, 2)),
       {}, {}, [](SpinRoyaleState& s) { EXPECT_EQ(match(s).participant_count, 7); }},
      {"UpdateSettingsTakesOnlyTheSettingsMember", "spinRoyale", "updateSettings", Json{{"autoSpin", true}},
       with_match(running(30)), {}, {}, [](SpinRoyaleState& s) { EXPECT_EQ(match(s).settings, kSettings); }},
      {"AFractionalCountCountsAsZero", "spinRoyale", "setParticipantCount", Json{{"count", 4.7}}, with_match(running(30, 2)), {},
       {}, [](SpinRoyaleState& s) { EXPECT_EQ(match(s).participant_count, 0); }},
      {"UnknownMethodDoesNothing", "spinRoyale", "getMatchState", nullptr, with_match(running(30)), {}, {},
       [](SpinRoyaleState& s) { EXPECT_EQ(match(s).time_left, 30); }},
  };
}

// Joins the three lists into one table. Case names have to be unique across all of them, since
// they become test names.
std::vector<SrControlCase> all_cases() {
  std::vector<SrControlCase> out = start_cases();
  for (auto cases : {pause_cases(), clock_and_end_cases()}) out.insert(out.end(), cases.begin(), cases.end());
  return out;
}

// Holds no state of its own: the host is made in the test body, so cases cannot affect each other.
class SpinRoyaleControlTable : public ::testing::TestWithParam<SrControlCase> {};

TEST_P(SpinRoyaleControlTable, EmitsAndState) {
  // Declared before the host, so it is destroyed after it.
  TempStateDir dir;
  const SrControlCase& c = GetParam();
  HostFixture host;
  if (c.setup) c.setup(host.state().spin_royale);
  // The token is p1 in every case, also for pauseAll, resumeAll and endAll, whose effects on p2
  // are checked through the emits and the state.
  cmd::GameControl command{c.engine, c.method, "p1", c.args};
  Sent sent = run_and_take(host, handle_game_control(host.state(), std::move(command)));
  // Replaces real spin payloads with the placeholder so that the lists can be compared whole. The
  // loop stops at the shorter list; a missing or extra emit then fails the comparison below.
  for (std::size_t i = 0; i < sent.pages.size() && i < c.pages.size(); ++i) {
    if (c.pages[i].payload != kSpin) continue;
    // The angle cannot be predicted, so only the fixed parts are checked before the payload is
    // overwritten: that it is a spin, and that it is marked as the server's.
    EXPECT_EQ(sent.pages[i].payload.value("command", ""), "spin");
    EXPECT_EQ(sent.pages[i].payload.value("serverAuthoritative", false), true);
    sent.pages[i].payload = kSpin;
  }
  EXPECT_EQ(sent.pages, c.pages);
  EXPECT_EQ(sent.host, c.host);
  // A case without a check, such as addTime with no match, is judged by its emits alone.
  if (c.check) c.check(host.state().spin_royale);
}

// The case's name becomes the end of the test's name, so googletest needs it to be unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Host, SpinRoyaleControlTable, ::testing::ValuesIn(all_cases()),
                         [](const auto& info) { return info.param.name; });

// The calls share one host, so each works on the state the one before left. The table cannot show
// this, as it runs a single command per case.
TEST(SpinRoyaleControl, PauseMatchThenResumeAllIsNoResume) {
  HostFixture host;
  slot(host.state().spin_royale, "p1", &SrPreset::match) = running(30);
  auto send = [&](std::string method) {
    return run_and_take(host, handle_game_control(host.state(), cmd::GameControl{"spinRoyale", method, "p1", nullptr}));
  };
  EXPECT_EQ(send("pauseMatch").pages, std::vector<PageEmit>{command("p1", "pause")});
  EXPECT_TRUE(send("resumeAll").pages.empty());
  EXPECT_TRUE(match(host.state().spin_royale).is_paused);
  // A later pauseAll does not make it its own pause either.
  send("pauseAll");
  // The match was already paused when pauseAll came, so it keeps its unmarked pause and resumeAll
  // passes it by. Only resumeMatch lifts it.
  EXPECT_TRUE(send("resumeAll").pages.empty());
  EXPECT_EQ(send("resumeMatch").pages, std::vector<PageEmit>{command("p1", "resume")});
}

// The counterpart of the test above: here pauseAll finds the match running, so the pause is its
// own and resumeAll may lift it.
TEST(SpinRoyaleControl, PauseAllThenResumeAllResumes) {
  HostFixture host;
  slot(host.state().spin_royale, "p1", &SrPreset::match) = running(30);
  auto send = [&](std::string method) {
    return run_and_take(host, handle_game_control(host.state(), cmd::GameControl{"spinRoyale", method, "p1", nullptr}));
  };
  send("pauseAll");
  EXPECT_EQ(send("resumeAll").pages, std::vector<PageEmit>{command("p1", "resume")});
  EXPECT_FALSE(match(host.state().spin_royale).is_paused);
}

TEST(SpinRoyaleControl, ResetRefreshesThePresetsEntriesViews) {
  HostFixture host;
  // Both presets have a view open before the reset, so a refresh that ignored the token would show
  // up under p2 as well.
  host.run(host.pages().join("view1", sr_entries_room("p1")));
  host.run(host.pages().join("view2", sr_entries_room("p2")));
  run_and_take(host, handle_game_control(host.state(), cmd::GameControl{"spinRoyale", "resetMatch", "p1", nullptr}));
  auto& debounce = host.state().sr_entries_debounce;
  // Fatal on failure, because at() on the next line would throw if p1 had no entry.
  ASSERT_TRUE(debounce.count("p1"));
  EXPECT_TRUE(debounce.at("p1").last_push);
  EXPECT_FALSE(debounce.count("p2"));
}

// The dashboard sends either name; each lifts the preset's hold and, with the
// guard in force, turns the pages' server picks on before the reset reaches them.
TEST(SpinRoyaleControl, BothResetNamesReleaseTheHoldAndOfferServerPicks) {
  for (const char* method : {"reset", "resetMatch"}) {
    SCOPED_TRACE(method);
    // A new host for each name, so the second name does not start with the hold already lifted by
    // the first.
    HostFixture host;
    host.state().spin_royale.guard_on = true;
    // The hold is the presence of held_at, not its value: a time of 0 still holds the preset, so
    // the test below can use it too.
    host.state().sr_presets.put<&SrHostPreset::held_at>("p1", 0);
    Sent sent =
        run_and_take(host, handle_game_control(host.state(), cmd::GameControl{"spinRoyale", method, "p1", nullptr}));
    EXPECT_FALSE(host.state().sr_presets.has<&SrHostPreset::held_at>("p1"));
    // Order matters: the unpause, then the server picks, then the reset. The picks emit appears
    // only because guard_on is set; the table's cases run without it.
    EXPECT_EQ(sent.pages, (std::vector<PageEmit>{to("p1", "spinRoyale:paused", Json{{"paused", false}}),
                                                 to("p1", "spinRoyale:serverPicks", Json{{"enabled", true}}),
                                                 command("p1", "reset")}));
    ASSERT_EQ(sent.host.size(), 1u);
    EXPECT_EQ(sent.host[0].channel, "spin-royale-leaderboard");
  }
}

// The engine name is matched with its exact case. A startMatch with the right spelling would
// create a match on this host, so the last check shows that neither spelling got through.
TEST(SpinRoyaleControl, OtherSpellingsOfTheEngineDoNothing) {
  HostFixture host;
  for (const char* engine : {"spinroyale", "SpinRoyale"}) {
    cmd::GameControl command{engine, "startMatch", "p1", Json{{"settings", kSettings}}};
    Sent sent = run_and_take(host, handle_game_control(host.state(), std::move(command)));
    EXPECT_TRUE(sent.pages.empty());
  }
  EXPECT_TRUE(none(host.state().spin_royale, &SrPreset::match));
}

TEST(SpinRoyaleRunner, MatchEndNoticeGoesToTheCloudOnlyWhenFlaggedAndMakesNoEmit) {
  HostFixture host;
  // The two notices differ in their flag and in n, so the n of 2 found in the cloud call shows
  // which one was sent. The pause and resume around them show that the outputs on either side
  // still reach the page, in order.
  SpinRoyaleOutputs outputs{spin_royale::Paused{"p1"},
                            spin_royale::NotifyMatchEnd{false, Json{{"presetToken", "p1"}, {"n", 1}}},
                            spin_royale::NotifyMatchEnd{true, Json{{"presetToken", "p1"}, {"n", 2}}},
                            spin_royale::Resumed{"p1"}};
  Sent sent = run_and_take(host, run_spin_royale_outputs(host.state(), std::move(outputs)));
  EXPECT_EQ(sent.pages, (std::vector<PageEmit>{command("p1", "pause"), command("p1", "resume")}));
  ASSERT_EQ(sent.cloud.size(), 1u);
  EXPECT_EQ(sent.cloud[0].op, "notifyMatchEnd");
  EXPECT_EQ(sent.cloud[0].args, (Json{{"presetToken", "p1"}, {"n", 2}}));
}

TEST(SpinRoyaleRunner, QuarantinedPresetGetsNoEmitsButTheHostStillHears) {
  HostFixture host;
  host.state().sr_presets.put<&SrHostPreset::held_at>("p1", 0);
  // p1 is held and p2 is not, so the same Paused output is dropped for one and sent for the other.
  // RosterCleared for the held p1 still sends the host its leaderboard: the hold silences the
  // pages, not the host.
  SpinRoyaleOutputs outputs{spin_royale::Paused{"p1"}, spin_royale::RosterCleared{"p1"}, spin_royale::Paused{"p2"}};
  Sent sent = run_and_take(host, run_spin_royale_outputs(host.state(), std::move(outputs)));
  EXPECT_EQ(sent.pages, std::vector<PageEmit>{command("p2", "pause")});
  ASSERT_EQ(sent.host.size(), 1u);
  EXPECT_EQ(sent.host[0].channel, "spin-royale-leaderboard");
}

}  // namespace
}  // namespace cv::overlay::game::test
