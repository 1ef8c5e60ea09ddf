/*
 * Drives the host's control commands for Spin Royale against a state built in memory: start,
 * another round, end, pause, resume, time, settings and reset. Each command changes the preset's
 * records in the state and returns a list of output items, and separate checks turn such items
 * into the messages sent to the page and the host. What a command does depends on the match
 * record, on the page's last sync and on the guard record, so the tests set these up first and
 * then check both the items and the changed records. Times are offsets from a fixed kNow and spins
 * take a fixed random source, which keeps results exact.
 */
#include "games/spin_royale/control.h"

#include <gtest/gtest.h>

#include <limits>

#include "spin_royale_support.h"

namespace cv {
namespace {

using namespace sr_test;
// The two ends of the clock's integer type, used to show that adding time stops at a limit instead
// of overflowing.
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// A state whose page has synced `doc` (tracked), or none.
SpinRoyaleState with_sync(const char* doc) {
  // tick_base is set to a time other than kNow, so a test can tell a start that moved it from one
  // that did nothing.
  SpinRoyaleState state;
  state.tick_base = kNow - 500;
  if (doc) sr_accept_player_sync(state, "p", J(doc), kNow - 100);
  // Cleared after the sync has been accepted, so that a later true can only come from the call
  // under test.
  state.dirty = false;
  return state;
}

// Runs both start commands against each phase the page may report and checks the items, the
// history entry and the records a start must set or clear.
TEST(SpinRoyaleStart, EachPagePhaseDecidesTheStart) {
  struct Case {
    const char* name;
    const char* doc;
    bool another_round;
    std::vector<std::string> kinds;
    std::vector<std::string> history;
    std::int64_t participants;  // -1: no match is created
    bool rebaselined;           // else a round is opened on the kept roster
  };
  // A running round ignores a start and a paused one is resumed, whichever command was used. A
  // finished wheel goes into the history as "reset" before it is replaced. An idle wheel keeps its
  // players, so the new match begins with a count of 2.
  const Case cases[] = {
      {"no sync", nullptr, false, {"StartFresh"}, {}, 0, true},
      {"running", kRunningSync, false, {}, {}, -1, false},
      {"paused", kPausedSync, false, {"Resumed"}, {}, -1, false},
      {"complete", kCompleteSync, false, {"StartFresh"}, {"reset"}, 0, true},
      {"idle with players", kIdleSync, false, {"StartKeepRoster"}, {}, 2, false},
      {"idle and empty", kIdleEmptySync, false, {"StartFresh"}, {}, 0, true},
      {"another: no sync", nullptr, true, {"StartAnotherRound"}, {}, 0, false},
      {"another: running", kRunningSync, true, {}, {}, -1, false},
      {"another: paused", kPausedSync, true, {"Resumed"}, {}, -1, false},
      {"another: complete", kCompleteSync, true, {"StartAnotherRound"}, {"reset"}, 0, true},
      {"another: idle", kIdleSync, true, {"StartAnotherRound"}, {}, 2, false},
  };
  // Chosen to show what each record takes: 90.9 seconds is cut to 90, minBid reaches the guard's
  // threshold, isMultipleMode is the only one of these copied into the round's rules, and `other`
  // is merely stored.
  const Json args = J(R"({"countdownSeconds":90.9,"minBid":5,"isMultipleMode":true,"other":1})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpinRoyaleState state = with_sync(c.doc);
    // Leftovers of the previous round, planted so that the checks below can show a real start
    // removes them.
    slot(state, "p", &SrPreset::recent_winner) = RecentWinner{};
    slot(state, "p", &SrPreset::round_ended_at) = kNow - 50;
    auto out = c.another_round ? start_another_round(state, "p", args, kNow) : start_match(state, "p", args, kNow);
    EXPECT_EQ(kinds(out), c.kinds);
    EXPECT_EQ(history_reasons(state, "p"), c.history);
    const SrMatch* m = sr_find_match(state, "p");
    if (c.participants < 0) {
      EXPECT_EQ(m, nullptr);
      // No match was created, so the clock's base must not have moved either. This row stops here
      // because the checks below need a match.
      EXPECT_EQ(state.tick_base, kNow - 500);
      continue;
    }
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->participant_count, c.participants);
    EXPECT_EQ(m->time_left, 90);
    EXPECT_TRUE(m->is_active);
    EXPECT_EQ(m->settings, args);
    // The tick base moves to the start time; if it kept its old value, the 500 ms before the start
    // could be counted against the new round.
    EXPECT_EQ(state.tick_base, kNow);
    EXPECT_TRUE(state.dirty);
    EXPECT_FALSE(has(state, "p", &SrPreset::recent_winner));
    EXPECT_FALSE(has(state, "p", &SrPreset::round_ended_at));
    EXPECT_EQ(slot(state, "p", &SrPreset::stored_settings)["other"], 1);
    const SrGuardRecord& r = get(state, "p", &SrPreset::guard);
    // Only a start that takes a new baseline opens the 15-second grace period; one that keeps the
    // roster leaves grace_end at 0.
    EXPECT_EQ(r.grace_end, c.rebaselined ? kNow + 15'000 : 0);
    EXPECT_EQ(r.round_rules, J(R"({"isMultipleMode":true})"));
    EXPECT_EQ(r.max_min_bid, 5);
  }
}

// One item can become several messages, and their order matters: a fresh start resets the page,
// sends the settings and then starts, while the other two send settings and one command. Only
// keeping the roster adds keepPlayers.
TEST(SpinRoyaleStart, EmitsOfEachStartKind) {
  SpinRoyaleOutputs items = {spin_royale::StartFresh{"p", J(R"({"a":1})")},
                             spin_royale::StartKeepRoster{"p", J(R"({"a":1})")},
                             spin_royale::StartAnotherRound{"p", J(R"({"a":1})")}};
  EXPECT_EQ(emit_lines(items),
            (std::vector<std::string>{
                R"(p|overlay:control|{"command":"reset","preserveManualPlayers":true})",
                R"(p|overlay:settings|{"settings":{"a":1}})",
                R"(p|overlay:control|{"command":"start","settings":{"a":1}})",
                R"(p|overlay:settings|{"settings":{"a":1}})",
                R"(p|overlay:control|{"command":"start","settings":{"a":1},"keepPlayers":true})",
                R"(p|overlay:settings|{"settings":{"a":1}})",
                R"(p|overlay:control|{"command":"startAnotherRound","settings":{"a":1}})",
            }));
}

TEST(SpinRoyaleStart, ARunningMatchIsLeftAlone) {
  SpinRoyaleState state = with_sync(nullptr);
  start_match(state, "p", J(R"({"countdownSeconds":10})"), kNow);
  // 3 differs from both countdowns, 10 and 60, so a restart by either command would show in the
  // clock.
  slot(state, "p", &SrPreset::match).time_left = 3;
  EXPECT_TRUE(start_match(state, "p", J(R"({"countdownSeconds":60})"), kNow + 1).empty());
  EXPECT_TRUE(start_another_round(state, "p", J("{}"), kNow + 1).empty());
  EXPECT_EQ(slot(state, "p", &SrPreset::match).time_left, 3);
}

// Covers how the participant count and the active flag together decide between a spin, a plain end
// command, or both.
TEST(SpinRoyaleEnd, EndMatchSpinsOrEndsAnEmptyWheel) {
  struct Case {
    const char* name;
    std::int64_t participants;
    bool active;
    std::vector<std::string> kinds;
    std::vector<std::string> history;
  };
  // Only a count of exactly 0 on a running match skips the spin. With -3 the wheel, which has
  // players in its sync, is spun and the end command is sent as well. An ended match is spun
  // whatever its count.
  const Case cases[] = {
      {"nobody joined", 0, true, {"Command:end"}, {}},
      {"negative count", -3, true, {"ServerSpin", "Command:end"}, {"spin"}},
      {"players joined", 2, true, {"ServerSpin"}, {"spin"}},
      {"ended match spins again", 2, false, {"ServerSpin"}, {"spin"}},
      {"ended and empty spins again", 0, false, {"ServerSpin"}, {"spin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpinRoyaleState state = with_sync(kIdleSync);
    SrMatch& m = slot(state, "p", &SrPreset::match);
    m.is_active = c.active;
    // Paused beforehand, so the check after a spin can show that the spin lifted the pause.
    m.is_paused = true;
    m.participant_count = c.participants;
    // A fixed random source makes the rotation the same on each run, which allows the exact
    // comparison with 3600.0 below.
    auto out = sr_end_match(state, "p", kNow, fixed_random(0));
    EXPECT_EQ(kinds(out), c.kinds);
    EXPECT_EQ(history_reasons(state, "p"), c.history);
    EXPECT_FALSE(slot(state, "p", &SrPreset::match).is_active);
    // The end of a running match is saved at once, spun or not.
    if (c.active) EXPECT_EQ(state.saved_at, kNow);
    if (!out.empty() && kind_of(out[0]) == "ServerSpin") {
      const auto& spin = std::get<spin_royale::ServerSpin>(out[0]);
      EXPECT_EQ(spin.rotation, 3600.0);
      EXPECT_EQ(spin.timestamp, kNow);
      EXPECT_FALSE(spin.picks);
      EXPECT_FALSE(slot(state, "p", &SrPreset::match).is_paused);
    }
  }
  // Without a match, neither ending nor spinning returns an item, so a stray command has no effect
  // on the page.
  SpinRoyaleState none;
  EXPECT_TRUE(sr_end_match(none, "p", kNow).empty());
  EXPECT_TRUE(sr_spin_now(none, "p", kNow).empty());
  EXPECT_EQ(emit_lines({spin_royale::Command{Json::object(), "p", "end"}}),
            std::vector<std::string>{R"(p|overlay:control|{"command":"end"})"});
}

// An ended match spins again on "endMatch", unless the page is still showing
// the result of the guard's pick or holds its clock before its first spin.
TEST(SpinRoyaleEnd, EndMatchOnAnEndedMatchWaitsForThePage) {
  // The two documents differ only in hasSpun: a held clock blocks a spin only while neither the
  // page nor the guard record says that this match has spun.
  const char* held = R"({"players":[{"id":"s1","userId":"u1","coins":5}],"gameState":{"clockHeld":true}})";
  const char* held_spun = R"({"players":[{"id":"s1","userId":"u1","coins":5}],"gameState":{"clockHeld":true,"hasSpun":true}})";
  struct Case {
    const char* name;
    const char* doc;
    bool guard;
    std::uint64_t reported_ago;  // 0: no result reported
    bool spun_this_match;
    std::vector<std::string> kinds;
  };
  // The wait for a shown result ends at exactly 30,000 ms: at 29,999 the command is ignored, and
  // one millisecond later it spins. With the guard off, neither reason holds the spin back.
  const Case cases[] = {
      {"result shown 29,999 ms ago", kIdleSync, true, 29'999, false, {}},
      {"result shown 30,000 ms ago", kIdleSync, true, 30'000, false, {"ServerSpin"}},
      {"result shown, guard off", kIdleSync, false, 1, false, {"ServerSpin"}},
      {"clock held before the first spin", held, true, 0, false, {}},
      {"clock held, guard off", held, false, 0, false, {"ServerSpin"}},
      {"clock held after a spin of this match", held, true, 0, true, {"ServerSpin"}},
      {"clock held, the page has spun", held_spun, true, 0, false, {"ServerSpin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpinRoyaleState state = with_sync(kIdleSync);
    state.guard_on = c.guard;
    // Start, end and sync follow each other at 60, 40 and 35 seconds before kNow, so the page's
    // document arrives after the match has ended, as it would in a real round.
    start_match(state, "p", J(R"({"countdownSeconds":30})"), kNow - 60'000);
    sr_mark_match_ended(state, "p", kNow - 40'000);
    sr_accept_player_sync(state, "p", J(c.doc), kNow - 35'000);
    SrGuardRecord& r = sr_guard_record(state, "p");
    // 0 stands for no report and leaves the guard without a pick, so those rows test the held
    // clock alone.
    if (c.reported_ago) {
      Pick shown;
      shown.landed_user = "u1";
      shown.landed_slot = "s1";
      shown.result_seen = true;
      r.pick = shown;
      r.result_reported_at = kNow - c.reported_ago;
    }
    r.spun_this_match = c.spun_this_match;
    const auto history_before = history_reasons(state, "p");
    auto out = sr_end_match(state, "p", kNow, fixed_random(0));
    EXPECT_EQ(kinds(out), c.kinds);
    // A refused command must leave no trace: a "spin" entry without a spin would put a round into
    // the history that never took place.
    if (out.empty()) EXPECT_EQ(history_reasons(state, "p"), history_before);
  }
}

// A start asks the page's word on its round: a sync the page sent since the
// service started, not one read back from the saved state.
TEST(SpinRoyaleStart, AStartReadsOnlyASyncThePageSentSinceTheStart) {
  // The sync came in through the normal path, so its running round is believed and both commands
  // are ignored. The same sync is used again below after a restore.
  SpinRoyaleState before = with_sync(kRunningSync);
  EXPECT_TRUE(start_match(before, "p", J("{}"), kNow).empty());
  EXPECT_TRUE(start_another_round(before, "p", J("{}"), kNow).empty());

  for (bool another : {false, true}) {
    SCOPED_TRACE(another ? "startAnotherRound" : "startMatch");
    SpinRoyaleState restarted;
    // Building a snapshot and restoring it into a new state stands in for a service restart. The
    // roster survives it, but the page's claim that a round is running no longer counts.
    sr_restore_snapshot(restarted, sr_build_snapshot(before, kNow - 50), kNow - 50);
    // Makes sure the restore did bring the sync back; without it a start would also go ahead, but
    // for the wrong reason.
    ASSERT_TRUE(sr_current_sync(restarted, "p"));
    auto out = another ? start_another_round(restarted, "p", J("{}"), kNow) : start_match(restarted, "p", J("{}"), kNow);
    EXPECT_EQ(kinds(out), std::vector<std::string>{another ? "StartAnotherRound" : "StartKeepRoster"});
    ASSERT_TRUE(sr_find_match(restarted, "p"));
    // The count still comes from the restored roster, so players already on the wheel are not lost
    // by the restart.
    EXPECT_EQ(sr_find_match(restarted, "p")->participant_count, 1);
  }
}

// Three presets in different conditions are ended by one call, which must treat each by its own
// match and skip those already over.
TEST(SpinRoyaleEnd, EndAllEndsRunningMatchesOnly) {
  SpinRoyaleState state = with_sync(kIdleSync);
  sr_accept_player_sync(state, "q", J(kIdleSync), kNow - 100);
  // In these initializers the third value is the seconds left, the fourth the participant count,
  // the fifth whether the match is active and the sixth whether it is paused.
  slot(state, "p", &SrPreset::match) = SrMatch{J("{}"), 0, 30, 2, true, false, false};
  slot(state, "q", &SrPreset::match) = SrMatch{J("{}"), 0, 0, 2, false, false, false};  // ended earlier
  slot(state, "r", &SrPreset::match) = SrMatch{J("{}"), 0, 30, 0, true, false, false};  // nobody joined

  auto out = sr_end_all(state, kNow, fixed_random());
  // Two items for three presets: p has players and is spun, r is empty and only gets the end
  // command, and q is left out.
  EXPECT_EQ(kinds(out), (std::vector<std::string>{"ServerSpin", "Command:end"}));
  EXPECT_EQ(std::get<spin_royale::ServerSpin>(out[0]).token, "p");
  EXPECT_EQ(std::get<spin_royale::Command>(out[1]).token, "r");
  EXPECT_EQ(history_reasons(state, "p"), std::vector<std::string>{"spin"});
  EXPECT_TRUE(history_reasons(state, "q").empty());  // no false "spin" entry for the old wheel
  for (const auto& [token, m] : all_of(state, &SrPreset::match)) EXPECT_FALSE(m.is_active) << token;
}

TEST(SpinRoyalePause, PauseResumeAndTheAllVariants) {
  SpinRoyaleState state;
  // Without a match the item is still there.
  EXPECT_EQ(kinds(sr_pause_match(state, "x", 0, false)), std::vector<std::string>{"Paused"});
  // The page may have a round the state has no match for, so the item is still returned, but no
  // match record may be created for it.
  EXPECT_EQ(kinds(sr_resume_match(state, "x")), std::vector<std::string>{"Resumed"});
  EXPECT_TRUE(none(state, &SrPreset::match));

  slot(state, "byhand", &SrPreset::match) = SrMatch{J("{}"), 0, 30, 1, true, false, false};
  slot(state, "old", &SrPreset::match) = SrMatch{J("{}"), 0, 30, 1, true, false, false};
  slot(state, "recent", &SrPreset::match) = SrMatch{J("{}"), 0, 30, 1, true, false, false};
  slot(state, "edge", &SrPreset::match) = SrMatch{J("{}"), 0, 30, 1, true, false, false};
  slot(state, "future", &SrPreset::match) = SrMatch{J("{}"), 0, 30, 1, true, false, false};
  // Paused on its own before the pause of all, which must remember the difference so that resuming
  // all does not undo a pause made by hand.
  sr_pause_match(state, "byhand", 0, false);
  // All five get an item, including the one already paused. The time lies 14,400,001 ms back, one
  // more than the four hours within which a common pause is lifted again.
  EXPECT_EQ(kinds(sr_pause_all(state, kNow - 14'400'001)), std::vector<std::string>(5, "Paused"));
  EXPECT_FALSE(slot(state, "byhand", &SrPreset::match).paused_by_all);  // already paused: left as it was
  slot(state, "recent", &SrPreset::match).paused_at = kNow - 1000;
  // Exactly four hours ago still counts as recent, so this match is resumed while "old", one
  // millisecond beyond, stays paused.
  slot(state, "edge", &SrPreset::match).paused_at = kNow - 14'400'000;
  // The largest value lies far after kNow; a plain unsigned subtraction would wrap to kNow + 1 and
  // make the pause look very old, yet it must be resumed.
  slot(state, "future", &SrPreset::match).paused_at = ~std::uint64_t{0};  // the clock stepped back since
  // Never paused: resumed all the same.
  slot(state, "running", &SrPreset::match) = SrMatch{J("{}"), 0, 30, 1, true, false, false};
  auto resumed = sr_resume_all(state, kNow);
  // The four are recent, edge, future and running; byhand and old get no item.
  EXPECT_EQ(resumed.size(), 4u);
  EXPECT_FALSE(slot(state, "future", &SrPreset::match).is_paused);
  EXPECT_TRUE(slot(state, "byhand", &SrPreset::match).is_paused);
  EXPECT_TRUE(slot(state, "old", &SrPreset::match).is_paused);
  EXPECT_FALSE(slot(state, "recent", &SrPreset::match).is_paused);
  EXPECT_FALSE(slot(state, "edge", &SrPreset::match).is_paused);

  // An ended match pauses only while the page's round is on.
  SpinRoyaleState ended = with_sync(kIdleSync);
  slot(ended, "p", &SrPreset::match) = SrMatch{J("{}"), 0, 0, 1, false, false, false};
  sr_pause_match(ended, "p", 0, false);
  EXPECT_FALSE(slot(ended, "p", &SrPreset::match).is_paused);
  // The page now reports a running round, so the same pause that was ignored above takes effect
  // and is also noted in pause_state.
  sr_accept_player_sync(ended, "p", J(kRunningSync), kNow);
  sr_pause_match(ended, "p", 0, false);
  EXPECT_TRUE(slot(ended, "p", &SrPreset::match).is_paused);
  EXPECT_EQ(get(ended, "p", &SrPreset::pause_state), true);
  sr_resume_match(ended, "p");
  EXPECT_EQ(get(ended, "p", &SrPreset::pause_state), false);
}

// The first resume takes the settings as the round's rules. After a spin the rules stay as they
// were, so changing inverseMode to false during the pause cannot alter how the drawn wheel is
// judged.
TEST(SpinRoyalePause, ResumeRecopiesRulesUnlessTheWheelWasDrawn) {
  SpinRoyaleState state;
  slot(state, "p", &SrPreset::match) = SrMatch{J(R"({"inverseMode":true})"), 0, 30, 1, true, true, false};
  sr_resume_match(state, "p");
  EXPECT_EQ(slot(state, "p", &SrPreset::guard).round_rules, J(R"({"inverseMode":true})"));
  slot(state, "p", &SrPreset::match).is_paused = true;
  slot(state, "p", &SrPreset::match).settings = J(R"({"inverseMode":false})");
  slot(state, "p", &SrPreset::guard).spun_this_match = true;
  sr_resume_match(state, "p");
  EXPECT_EQ(slot(state, "p", &SrPreset::guard).round_rules, J(R"({"inverseMode":true})"));
}

// The seconds come as the host's dispatcher read them (an integer); the
// clock saturates and never goes below 0.
TEST(SpinRoyaleTime, AddTimeSaturatesAndNamesTheDirection) {
  struct Case {
    std::int64_t seconds;
    std::int64_t time_left;
    std::int64_t expected_left;
    std::string emit;
  };
  // The sign picks the command's name and the page gets the amount without it; 0 counts as adding.
  // The lowest integer has no positive counterpart, so its amount is cut to 9223372036854775807. A
  // clock that would end below 0 is set to 0: 10 - 30 gives 0, and so does a very negative clock
  // plus 5.
  const Case cases[] = {
      {-30, 10, 0, R"({"command":"removeTime","seconds":30})"},
      {15, 10, 25, R"({"command":"addTime","seconds":15})"},
      {0, 10, 10, R"({"command":"addTime","seconds":0})"},
      {kI64Max, 10, kI64Max, R"({"command":"addTime","seconds":9223372036854775807})"},
      {kI64Min, 10, 0, R"({"command":"removeTime","seconds":9223372036854775807})"},
      {kI64Max, kI64Max, kI64Max, R"({"command":"addTime","seconds":9223372036854775807})"},
      {5, kI64Min, 0, R"({"command":"addTime","seconds":5})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    SpinRoyaleState state;
    slot(state, "p", &SrPreset::match) = SrMatch{J("{}"), 0, c.time_left, 1, true, false, false};
    auto out = sr_add_time(state, "p", c.seconds);
    EXPECT_EQ(slot(state, "p", &SrPreset::match).time_left, c.expected_left);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(emit_lines(out), std::vector<std::string>{"p|overlay:control|" + c.emit});
  }
  // An ended match keeps its clock but still tells the page; no match, nothing.
  SpinRoyaleState state;
  // A clock of 7 on an ended match shows both halves: the item is returned, but the stored value
  // does not become 12.
  slot(state, "p", &SrPreset::match) = SrMatch{J("{}"), 0, 7, 1, false, false, false};
  EXPECT_EQ(sr_add_time(state, "p", 5).size(), 1u);
  EXPECT_EQ(slot(state, "p", &SrPreset::match).time_left, 7);
  EXPECT_TRUE(sr_add_time(state, "none", 5).empty());
}

TEST(SpinRoyaleSettings, StoredSettingsAndTheGuardsThresholds) {
  const double inf = std::numeric_limits<double>::infinity();
  SpinRoyaleState state;
  // A number given as text is read as that number, so "10" enters the thresholds as 10.
  sr_store_settings(state, "p", J(R"({"minBid":"10","instantWin":50})"), 1);
  sr_store_settings(state, "p", J(R"({"minBid":5,"instantWin":"NaN"})"), 2);
  sr_store_settings(state, "p", J(R"({"minBid":5,"instantWin":20})"), 3);
  // Infinity cannot be written to JSON, so the guard takes the largest finite double in its place,
  // while the stored settings keep the value as it was given.
  sr_store_settings(state, "p", Json{{"minBid", inf}}, 4);
  sr_store_settings(state, "p", J("[1,2]"), 5);  // not an object: ignored
  const SrGuardRecord& r = slot(state, "p", &SrPreset::guard);
  EXPECT_EQ(r.max_min_bid, std::numeric_limits<double>::max());
  // The third store has no entry because minBid was still 5: the history gains one only when the
  // value changes.
  EXPECT_EQ(r.min_bid_history, (TimedAmounts{{1, 10}, {2, 5}, {4, std::numeric_limits<double>::max()}}));
  // The lowest of 50 and 20. The 0 noted for NaN is in the history but does not lower this
  // threshold.
  EXPECT_EQ(r.min_instant_win, 20);
  EXPECT_EQ(r.instant_history, (TimedAmounts{{1, 50}, {2, 0}, {3, 20}}));  // NaN is kept as 0
  EXPECT_EQ(slot(state, "p", &SrPreset::stored_settings)["instantWin"], 20);
  EXPECT_EQ(slot(state, "p", &SrPreset::stored_settings)["minBid"].get<double>(), inf);
  // A hundred different values, 1 to 100, run past the history's limit of 64. The last one being
  // 100 shows that new entries are still taken and old ones make room.
  for (int i = 0; i < 100; ++i) sr_store_settings(state, "p", Json{{"minBid", i + 1}}, 10 + i);
  EXPECT_EQ(slot(state, "p", &SrPreset::guard).min_bid_history.size(), 64u);
  EXPECT_EQ(slot(state, "p", &SrPreset::guard).min_bid_history.back().second, 100);

  // updateSettings merges into the match settings only when both are objects.
  slot(state, "p", &SrPreset::match) = SrMatch{J(R"({"a":1,"b":2})"), 0, 30, 1, true, false, false};
  // Keys are merged one by one: a stays, b is replaced and c is added.
  sr_update_settings(state, "p", J(R"({"b":3,"c":4})"), kNow);
  EXPECT_EQ(slot(state, "p", &SrPreset::match).settings, J(R"({"a":1,"b":3,"c":4})"));
  // With match settings that are not an object there is nothing to merge into, so they stay 7, but
  // the stored settings still take the new key.
  slot(state, "p", &SrPreset::match).settings = J("7");
  sr_update_settings(state, "p", J(R"({"d":1})"), kNow);
  EXPECT_EQ(slot(state, "p", &SrPreset::match).settings, J("7"));
  EXPECT_EQ(slot(state, "p", &SrPreset::stored_settings)["d"], 1);

  sr_set_participant_count(state, "p", 4);
  EXPECT_EQ(slot(state, "p", &SrPreset::match).participant_count, 4);
  sr_set_participant_count(state, "none", 4);
  // Uses the lookup that does not create a record; `slot` would make a match by asking for it.
  EXPECT_FALSE(sr_find_match(state, "none"));
}

// Checks which wheel a reset writes into the history and that the preset's records are gone
// afterwards.
TEST(SpinRoyaleReset, ResetRecordsTheWheelAndForgetsThePreset) {
  struct Case {
    const char* name;
    const char* stored;  // the stored sync, none when null
    const char* prev;    // the kept roster, none when null
    bool holding;
    std::vector<std::string> history;
  };
  // When the stored wheel is empty, the kept roster is recorded in its place, except while a hold
  // set by the guard is still running; with neither there is no entry.
  const Case cases[] = {
      {"stored wheel", kIdleSync, nullptr, false, {"reset"}},
      {"empty wheel, kept roster", kIdleEmptySync, kIdleSync, false, {"reset"}},
      {"empty wheel, kept roster, test running", kIdleEmptySync, kIdleSync, true, {}},
      {"nothing", nullptr, nullptr, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpinRoyaleState state;
    if (c.stored) slot(state, "p", &SrPreset::player_sync) = J(c.stored);
    if (c.prev) slot(state, "p", &SrPreset::player_sync_prev) = J(c.prev);
    // One millisecond past kNow is enough for the hold to count as running.
    if (c.holding) slot(state, "p", &SrPreset::guard).hold_until = kNow + 1;
    // Each record is filled before the reset, because one that was empty from the start would pass
    // the check below without having been cleared.
    slot(state, "p", &SrPreset::match) = SrMatch{J("{}"), 0, 30, 1, true, false, false};
    slot(state, "p", &SrPreset::pending_sync) = J("{}");
    slot(state, "p", &SrPreset::tracked) = true;
    slot(state, "p", &SrPreset::round_ended_at) = 1;
    slot(state, "p", &SrPreset::pause_state) = true;
    slot(state, "p", &SrPreset::recent_winner) = {};
    auto out = sr_reset(state, "p", kNow);
    EXPECT_EQ(history_reasons(state, "p"), c.history);
    EXPECT_EQ(kinds(out), (std::vector<std::string>{"Command:reset", "RosterCleared"}));
    EXPECT_TRUE(none(state, &SrPreset::match) && none(state, &SrPreset::player_sync) &&
                none(state, &SrPreset::pending_sync) && none(state, &SrPreset::tracked) &&
                none(state, &SrPreset::round_ended_at) && none(state, &SrPreset::pause_state) &&
                none(state, &SrPreset::recent_winner));
    // The guard's record does not stay empty: it opens a new 15-second grace period, and the hold
    // has to go so that it cannot outlast the reset.
    EXPECT_EQ(slot(state, "p", &SrPreset::guard).grace_end, kNow + 15'000);
    EXPECT_EQ(slot(state, "p", &SrPreset::guard).hold_until, 0u);
    // The reset is marked as saved at once, so a restart right after it does not bring the old
    // wheel back.
    EXPECT_EQ(state.saved_at, kNow);
  }
  // The two items go to different receivers: the command goes to the preset's page, the emptied
  // leaderboard to the host with its lists and totals spelled out as empty or 0.
  EXPECT_EQ(emit_lines({spin_royale::Command{Json::object(), "p", "reset"}, spin_royale::RosterCleared{"p"}}),
            (std::vector<std::string>{
                R"(p|overlay:control|{"command":"reset"})",
                R"(<host>|spin-royale-leaderboard|{"presetToken":"p","players":[],"totalPlayers":0,"playerCount":0,"totalCoins":0,"paidCoins":0,"queuePlayers":[],"queueCount":0})",
            }));
}

TEST(SpinRoyaleControl, MarkEndedAndActiveRows) {
  SpinRoyaleState state;
  slot(state, "a", &SrPreset::match) = SrMatch{J("{}"), 0, 30, 2, true, true, false};
  slot(state, "b", &SrPreset::match) = SrMatch{J("{}"), 0, 10, 1, true, false, false};
  // Ending b removes it from the rows although it has 10 seconds left; a stays listed because a
  // paused match is still active.
  sr_mark_match_ended(state, "b", kNow);
  EXPECT_FALSE(slot(state, "b", &SrPreset::match).is_active);
  auto rows = sr_active_match_rows(state);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(json::dump(rows[0]), R"({"presetToken":"a","isPaused":true,"timeLeft":30,"participantCount":2})");
}

}  // namespace
}  // namespace cv
