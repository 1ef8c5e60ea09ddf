// The guard's bookkeeping around a round: what opening a round on a kept
// roster keeps, what a rebaseline and its grace window clear, the round's mode
// rules and when they are laid over the settings.
#include "games/spin_royale/guard_round.h"

#include <gtest/gtest.h>

#include <string>

#include "spin_royale_support.h"

namespace cv {
namespace {

using namespace sr_test;

Pick pick_on(const char* slot, bool elimination, bool result_seen) {
  Pick p;
  p.landed_user = "u1";
  p.landed_slot = slot;
  p.elimination = elimination;
  p.result_seen = result_seen;
  return p;
}

// A record with every per-round note and mark set.
void fill_round(SpinRoyaleState& state, const Pick& pick) {
  SrGuardRecord& r = sr_guard_record(state, "t");
  r.pick = pick;
  r.last_pick = pick;
  r.spun_this_match = true;
  r.instant_winner = "u1";
  r.after_result = true;
  r.cold_boot_live = true;
  r.sent_to = SrSentTo{"sock", "s1", 1, 2, false};
  r.retry_note = SrRetryNote{"sock", "s2", 1, 2};
  r.awaiting_newer_sync = true;
  r.absorbed_finding = "absorbed";
  r.rejection = "rejected";
  r.result_reported_at = kNow - 5;
  r.stale_reports = 2;
  r.late_findings = 1;
  r.mismatch_reporters = {"sock"};
  sr_guard_note_removal(state, "t", "u2", std::nullopt, kNow - 10);
  leave_alone(state, "t");
  sr_log_issued_pick(state, "t", {{"u1", 1}}, pick, false);
}

void expect_round_notes_cleared(const SrGuardRecord& r) {
  EXPECT_FALSE(r.sent_to);
  EXPECT_FALSE(r.retry_note);
  EXPECT_FALSE(r.awaiting_newer_sync);
  EXPECT_FALSE(r.absorbed_finding);
  EXPECT_FALSE(r.rejection);
  EXPECT_EQ(r.result_reported_at, 0u);
  EXPECT_EQ(r.stale_reports, 0u);
  EXPECT_EQ(r.late_findings, 0u);
  EXPECT_TRUE(r.mismatch_reporters.empty());
  EXPECT_FALSE(r.last_pick);
  EXPECT_FALSE(r.instant_winner);
  EXPECT_FALSE(r.after_result);
}

// Only an elimination pick whose result was seen outlives the round: its
// extra slices are still to be cut.
TEST(SpinRoyaleGuardRound, OpeningARoundKeepsOnlyAShownEliminationPick) {
  struct Case {
    bool elimination;
    bool result_seen;
    bool kept;
  };
  const Case cases[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "elimination " << c.elimination << ", seen " << c.result_seen);
    SpinRoyaleState state;
    state.guard_on = true;
    fill_round(state, pick_on("s1", c.elimination, c.result_seen));
    sr_guard_open_round(state, "t");
    const SrGuardRecord& r = *sr_find_guard(state, "t");
    EXPECT_EQ(r.pick.has_value(), c.kept);
    EXPECT_EQ(r.spun_this_match, c.kept);
    expect_round_notes_cleared(r);
    EXPECT_TRUE(r.cold_boot_live);               // a new round on the same roster, not a new baseline
    EXPECT_EQ(r.removal_notes.size(), 1u);       // the dashboard's removals still explain the wheel
    EXPECT_EQ(r.grace_end, 0u);
    EXPECT_TRUE(sr_guard_active(state, "t"));    // no longer left alone
    EXPECT_EQ(logged_picks(state, "t"), 0u);
  }
}

TEST(SpinRoyaleGuardRound, AGraceWindowClearsTheRoundAndItsRemovals) {
  SpinRoyaleState state;
  state.guard_on = true;
  fill_round(state, pick_on("s1", true, true));
  sr_guard_begin_grace(state, "t", kNow);
  const SrGuardRecord& r = *sr_find_guard(state, "t");
  expect_round_notes_cleared(r);
  EXPECT_FALSE(r.pick);
  EXPECT_FALSE(r.spun_this_match);
  EXPECT_FALSE(r.cold_boot_live);
  EXPECT_TRUE(r.removal_notes.empty());
  EXPECT_EQ(r.grace_start, kNow);
  EXPECT_EQ(r.grace_end, kNow + 15'000);
  EXPECT_TRUE(r.in_grace);
  EXPECT_TRUE(sr_guard_active(state, "t"));
  EXPECT_EQ(logged_picks(state, "t"), 0u);
}

// A rebaseline keeps only viewers who were put on the wheel by hand and never
// paid, and starts the thresholds again from the settings in force.
TEST(SpinRoyaleGuardRound, ARebaselinePrunesTheRosterAndRestartsTheThresholds) {
  struct Case {
    const char* settings;
    std::optional<double> min_instant_win;
    TimedAmounts instant_history;
    double max_min_bid;
    TimedAmounts min_bid_history;
  };
  const Case cases[] = {
      {R"({"instantWin":50,"minBid":5})", 50, {{kNow, 50}}, 5, {{kNow, 5}}},
      {R"({"instantWin":1,"minBid":1})", 1, {{kNow, 1}}, 1, {{kNow, 1}}},
      {R"({"instantWin":0})", std::nullopt, {{kNow, 0}}, 0, {}},
      {R"({"instantWin":-5,"minBid":-1})", std::nullopt, {{kNow, 0}}, 0, {}},
      {"{}", std::nullopt, {{kNow, 0}}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    SpinRoyaleState state;
    state.guard_on = true;
    sr_store_settings(state, "t", J(c.settings), kNow - 50);
    SrGuardRecord& r = sr_guard_record(state, "t");
    // Thresholds of an earlier round, to be replaced.
    r.min_instant_win = 7;
    r.instant_history = {{1, 7}};
    r.max_min_bid = 9;
    r.min_bid_history = {{1, 9}};
    for (const auto& [user, manual, paid] : {std::tuple{"hand", true, false}, std::tuple{"hand_paid", true, true},
                                             std::tuple{"gift", false, true}, std::tuple{"plain", false, false}}) {
      SrGuardRosterEntry& e = r.roster[user];
      e.manual = manual;
      e.paid = paid;
    }
    r.credits["gift"].coins = 5;
    r.user_aliases["1"] = "gift";
    r.like_totals["gift"] = 3;
    r.hold_until = kNow + 1;
    r.baseline_judged = true;
    fill_round(state, pick_on("s1", true, true));
    sr_log_issued_pick(state, "t", {{"u1", 1}}, pick_on("s1", false, false), false);

    sr_guard_rebaseline(state, "t", kNow);
    EXPECT_EQ(logged_picks(state, "t"), 0u);
    std::vector<std::string> kept;
    for (const auto& [user, entry] : r.roster) kept.push_back(user);
    EXPECT_EQ(kept, std::vector<std::string>{"hand"});
    EXPECT_TRUE(r.credits.empty() && r.user_aliases.empty() && r.like_totals.empty());
    EXPECT_EQ(r.hold_until, 0u);
    EXPECT_TRUE(r.baselined);
    EXPECT_FALSE(r.baseline_judged);
    EXPECT_EQ(r.min_instant_win, c.min_instant_win);
    EXPECT_EQ(r.instant_history, c.instant_history);
    EXPECT_EQ(r.max_min_bid, c.max_min_bid);
    EXPECT_EQ(r.min_bid_history, c.min_bid_history);
    EXPECT_EQ(r.grace_end, kNow + 15'000);
    EXPECT_FALSE(r.pick);
    EXPECT_TRUE(r.removal_notes.empty());
  }
}

// A test broadcast holds the preset until its time, or while the hold mark stays.
TEST(SpinRoyaleGuardRound, AHoldLastsUntilItsTime) {
  SpinRoyaleState state;
  EXPECT_FALSE(sr_guard_holding(state, "t", kNow));
  SrGuardRecord& r = sr_guard_record(state, "t");
  r.hold_until = kNow;
  EXPECT_TRUE(sr_guard_holding(state, "t", kNow - 1));
  EXPECT_FALSE(sr_guard_holding(state, "t", kNow));
  r.holding = true;
  EXPECT_TRUE(sr_guard_holding(state, "t", kNow + 1));
  // Clearing the hold ends the time; the mark stays until it is lifted.
  r.hold_until = kNow;
  sr_guard_clear_hold(state, "t");
  EXPECT_TRUE(sr_guard_holding(state, "t", kNow - 1));
  r.holding = false;
  EXPECT_FALSE(sr_guard_holding(state, "t", kNow - 1));
}

// Dashboard removals within their 30 s are kept up to 1,024, the oldest going first.
TEST(SpinRoyaleGuardRound, RemovalNotesKeepTheNewest1024) {
  SpinRoyaleState state;
  for (int i = 0; i < 1025; ++i) sr_guard_note_removal(state, "t", "u" + std::to_string(i), std::nullopt, kNow);
  const auto& notes = sr_find_guard(state, "t")->removal_notes;
  ASSERT_EQ(notes.size(), 1024u);
  EXPECT_EQ(notes.front().user, "u1");
  EXPECT_EQ(notes.back().user, "u1024");
}

// A gift is judged against the threshold in force at its time: of two set in
// the same millisecond, the later one.
TEST(SpinRoyaleGuardRound, TheLaterOfTwoThresholdsSetAtOnceIsInForce) {
  SrGuardRecord r;
  r.credits["u1"].gifts = {{kNow, 50}};
  r.instant_history = {{kNow, 100}, {kNow, 10}};
  EXPECT_TRUE(sr_instant_win_backed(r, "u1"));
  r.instant_history = {{kNow, 10}, {kNow, 100}};
  EXPECT_FALSE(sr_instant_win_backed(r, "u1"));
  // The smallest threshold a setting can give still counts; none (0) never does.
  r.instant_history = {{kNow, 1}};
  EXPECT_TRUE(sr_instant_win_backed(r, "u1"));
  r.instant_history = {{kNow, 0}};
  EXPECT_FALSE(sr_instant_win_backed(r, "u1"));
}

// With no match and no stored settings, or stored ones that are no object,
// the settings read as an empty object.
TEST(SpinRoyaleGuardRound, NoSettingsReadAsAnEmptyObject) {
  EXPECT_EQ(sr_effective_settings(SpinRoyaleState{}, "t"), Json::object());
  SpinRoyaleState state;
  slot(state, "t", &SrPreset::stored_settings) = J("[1]");
  EXPECT_EQ(sr_effective_settings(state, "t"), Json::object());
}

// Only "isMultipleMode" switching counts as a change of the round's rules, a
// value that is no boolean reading as false.
TEST(SpinRoyaleGuardRound, TheRulesChangeMarkFollowsMultipleMode) {
  struct Case {
    const char* before;
    const char* after;
    bool changed;
  };
  const Case cases[] = {
      {"{}", R"({"isMultipleMode":true,"other":1})", true},
      {R"({"isMultipleMode":true})", R"({"isMultipleMode":false})", true},
      {R"({"isMultipleMode":true})", R"({"isMultipleMode":"true"})", true},
      {R"({"isMultipleMode":true})", R"({"isMultipleMode":true,"inverseMode":true})", false},
      {R"({"isMultipleMode":false})", R"({"isEliminationMode":true,"other":1})", false},
      {R"({"isMultipleMode":1})", "{}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " then " + c.after);
    SpinRoyaleState state;
    sr_store_round_rules(state, "t", J(c.before));
    sr_guard_record(state, "t").rules_changed = false;
    sr_store_round_rules(state, "t", J(c.after));
    const SrGuardRecord& r = *sr_find_guard(state, "t");
    EXPECT_EQ(r.rules_changed, c.changed);
    EXPECT_FALSE(r.round_rules.contains("other"));  // only the four mode keys are rules
  }
}

// The round's rules override the match settings while the guard is engaged:
// a running match, a pick out, or a spin whose result is not shown yet.
TEST(SpinRoyaleGuardRound, TheRoundRulesAreLaidOverTheSettingsWhileEngaged) {
  struct Case {
    const char* name;
    bool match_running;
    bool pick;
    bool spun;
    bool after_result;
    bool engaged;
  };
  const Case cases[] = {
      {"running match", true, false, false, false, true},
      {"pick out", false, true, false, true, true},
      {"spun, no result yet", false, false, true, false, true},
      {"spun, result shown", false, false, true, true, false},
      {"ended, nothing out", false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpinRoyaleState state;
    start_match(state, "t", J(R"({"isMultipleMode":false,"countdownSeconds":30})"), kNow);
    if (!c.match_running) sr_mark_match_ended(state, "t", kNow);
    SrGuardRecord& r = sr_guard_record(state, "t");
    r.round_rules = J(R"({"isMultipleMode":true,"inverseMode":true})");
    if (c.pick) r.pick = pick_on("s1", false, false);
    r.spun_this_match = c.spun;
    r.after_result = c.after_result;
    EXPECT_EQ(sr_guard_engaged(state, "t"), c.engaged);
    const Json expected = c.engaged ? J(R"({"isMultipleMode":true,"countdownSeconds":30,"inverseMode":true})")
                                    : J(R"({"isMultipleMode":false,"countdownSeconds":30})");
    EXPECT_EQ(sr_effective_settings(state, "t"), expected);
  }
  // Without a match the stored settings stand in for the match's.
  SpinRoyaleState stored;
  sr_store_settings(stored, "t", J(R"({"a":1})"), kNow);
  EXPECT_EQ(sr_effective_settings(stored, "t"), J(R"({"a":1})"));
  EXPECT_FALSE(sr_guard_engaged(stored, "t"));
}

}  // namespace
}  // namespace cv
