/*
 * Feeds sr_guard_judge_sync one player document after another and compares the finding, the sync
 * counter and the guard record left behind with what is expected. The tables hold Case rows played
 * by run(): it builds a preset that has already been judged, lets the row's setup change it,
 * judges one sync and lets the row's check look at the outcome. Rows share no state, so their
 * order has no meaning. The last test calls the judge directly, because it needs several syncs in
 * a row on the same record.
 */
#include "games/spin_royale/guard_judge.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "spin_royale_support.h"

namespace cv {
namespace {

using namespace sr_test;

// The wheel a row is compared with unless it names another. Its timestamp is what the staleness
// rows measure from: from the same page 999 is still in time, while 998.5 is refused and shown as
// 998. Its 5 coins a slice are the base for the coin and refund sums.
constexpr const char* kPrevious =
    R"({"timestamp":1000,"players":[{"id":"s1","userId":"u1","coins":5},{"id":"s2","userId":"u2","coins":5}]})";
// With u1 as the landed viewer and u2 as a picked extra, u3 is left as a viewer the pick spared.
// The rows on a replaced wheel depend on that: with no spared viewer holding a slice, no finding
// is expected.
constexpr const char* kThree =
    R"({"timestamp":1000,"players":[{"id":"s1","userId":"u1","coins":5},{"id":"s2","userId":"u2","coins":5},)"
    R"({"id":"s3","userId":"u3","coins":5}]})";

// A guarded preset "t" in a running match whose page "p" sent `previous`,
// with every player of it on the record's roster.
SpinRoyaleState judged_preset(const char* previous = kPrevious) {
  // The returned state is past its first sight: the match is active, a sync has been counted and
  // the viewers are known. A sync judged next is therefore compared with `previous` instead of
  // being taken as the baseline.
  SpinRoyaleState state;
  state.guard_on = true;
  slot(state, "t", &SrPreset::match).is_active = true;
  slot(state, "t", &SrPreset::player_sync) = J(previous);
  // Same as the default Case::peer, so a row's sync comes from the page that sent `previous`
  // unless the row says "q".
  slot(state, "t", &SrPreset::sync_peer) = "p";
  slot(state, "t", &SrPreset::sync_count) = 1;
  SrGuardRecord& r = slot(state, "t", &SrPreset::guard);
  // Without this the judge would adopt the next sync as its baseline, as the "first sight" row
  // shows by turning it off.
  r.baselined = true;
  // The values are seen_at, left_at and present: seen a minute ago, never left, on the wheel now.
  // Without these entries u1 and u2 would be reported as viewers not admitted.
  for (const std::string& id : sr_sync_user_ids(J(previous))) r.roster[id] = {kNow - 60'000, 0, true};
  return state;
}

// An elimination pick whose result has been shown, which is what the kept-slice findings need; the
// row that turns result_seen off expects no finding. The other fields keep their defaults, and
// rows change them on a copy. Inside this body the parameter `slot` hides the helper function of
// that name.
Pick pick_of(const char* user, const char* slot, std::uint64_t issued) {
  Pick p;
  p.landed_user = user;
  p.landed_slot = slot;
  p.issued_ms = issued;
  p.elimination = true;
  p.result_seen = true;
  return p;
}

using Setup = std::function<void(SpinRoyaleState&, SrGuardRecord&)>;
using Check = std::function<void(const SpinRoyaleState&, const SrGuardRecord&)>;

// One sync and its expected outcome. Rows are filled in by position, so the members with defaults
// stand last and a row may stop early; a row that needs another peer must also write out
// `previous` and `now`. Moving a member changes the meaning of the rows.
struct Case {
  const char* name;
  const char* sync;
  const char* finding;  // "" = none
  // Runs after the preset is built and before the sync is judged, so it can override anything
  // judged_preset set.
  Setup setup = nullptr;
  Check check = nullptr;
  const char* previous = kPrevious;
  // The judging time. Rows place their picks, notes and windows relative to kNow to sit exactly on
  // a limit or 1 ms past it.
  std::uint64_t now = kNow;
  const char* peer = "p";
};

void run(const Case& c) {
  SpinRoyaleState state = judged_preset(c.previous);
  // Must be a reference: setup writes through it before the judge runs and check reads the judge's
  // changes through it afterwards.
  SrGuardRecord& r = slot(state, "t", &SrPreset::guard);
  if (c.setup) c.setup(state, r);
  // Read after setup, so the expected step of 0 or 1 is due to the judge alone.
  const std::uint64_t counted = slot(state, "t", &SrPreset::sync_count);
  const Result<void> judged = sr_guard_judge_sync(state, "t", J(c.sync), c.now, c.peer);
  // An accepted sync has to compare equal to "", which lets the same line serve rows with and
  // without a finding.
  EXPECT_EQ(judged.error(), c.finding) << c.name;
  // A finding leaves the sync uncounted.
  EXPECT_EQ(slot(state, "t", &SrPreset::sync_count), counted + (judged ? 1 : 0)) << c.name;
  if (c.check) c.check(state, r);
}

TEST(SpinRoyaleGuardJudge, FirstSightHoldNewcomersAndStaleSyncs) {
  // The four-newcomer row has n3, n1 and n4 on the wheel and n2 in the queue. The text "4
  // viewers_not_admitted: n1, n2, n3, …" shows that queued viewers count too, that the ids are
  // sorted and that the names stop after three while the number stays the full 4.
  const Case cases[] = {
      {"a slice id twice comes first", R"({"players":[{"id":"s1","userId":"u1"},{"id":"s1","userId":"n1"}]})",
       "duplicate_slot: s1", nullptr,
       [](const SpinRoyaleState&, const SrGuardRecord& r) { EXPECT_FALSE(r.roster.contains("n1")); }},
      {"first sight is the baseline", R"({"players":[{"id":"x","userId":"n1","coins":4}],"gameState":{"hasSpun":true}})",
       "",
       [](SpinRoyaleState&, SrGuardRecord& r) {
         // n1 is not on the roster, so with the baseline already taken this sync would be refused
         // for a newcomer.
         r.baselined = false;
         r.credits["n1"].coins = 10;
       },
       [](const SpinRoyaleState&, const SrGuardRecord& r) {
         EXPECT_TRUE(r.baselined);
         EXPECT_TRUE(r.cold_boot_live);
         EXPECT_EQ(r.roster.at("n1").seen_at, kNow);
         // The baseline still charges what it takes in: 10 credited less the 4 coins on n1's slice
         // leaves 6.
         EXPECT_EQ(r.credits.at("n1").coins, 6);
       }},
      {"a hold takes anything", R"({"players":[{"id":"x","userId":"n1"},{"id":"y","userId":"n1"}]})", "",
       [](SpinRoyaleState&, SrGuardRecord& r) { r.hold_until = kNow + 1; },
       [](const SpinRoyaleState&, const SrGuardRecord& r) {
         // The hold ends 1 ms after the sync, so it is still in force, and the two slices of the
         // unknown n1 go through.
         EXPECT_TRUE(r.holding);
         EXPECT_TRUE(r.roster.at("n1").present);
         // A hold does not stop the bookkeeping: u1 is missing from the held sync, so it is marked
         // as gone at the judging time.
         EXPECT_FALSE(r.roster.at("u1").present);
         EXPECT_EQ(r.roster.at("u1").left_at, kNow);
       }},
      {"four newcomers",
       R"({"players":[{"id":"a","userId":"n3"},{"id":"b","userId":"n1"},{"id":"c","userId":"n4"}],"pendingQueue":[{"uniqueId":"n2"}]})",
       "4 viewers_not_admitted: n1, n2, n3, …"},
      {"three newcomers", R"({"players":[{"id":"a","userId":"n3"},{"id":"b","userId":"n1"},{"id":"c","userId":"n2"}]})",
       "3 viewers_not_admitted: n1, n2, n3"},
      {"seen leaving is a newcomer again", R"({"players":[{"id":"a","userId":"u9"}]})",
       "1 viewers_not_admitted: u9", [](SpinRoyaleState&, SrGuardRecord& r) { r.roster["u9"] = {10, 10, false}; }},
      {"a gift after leaving lets back in", R"({"players":[{"id":"a","userId":"u9","coins":1}]})", "",
       [](SpinRoyaleState&, SrGuardRecord& r) {
         // Seen at 11, after leaving at 10, so u9 may return. In the row before, both times are
         // 10, and that viewer counts as a newcomer.
         r.roster["u9"] = {11, 10, false};
         // Covers exactly the 1 coin on u9's new slice.
         r.credits["u9"].coins = 1;
         r.after_result = true;
       }},
      {"newcomers even while the guard is off", R"({"players":[{"id":"a","userId":"n1"}]})",
       "1 viewers_not_admitted: n1", [](SpinRoyaleState& s, SrGuardRecord&) { s.guard_on = false; }},
      {"guard off absorbs the rest", R"({"players":[{"id":"s1","userId":"u1","coins":500}]})", "",
       [](SpinRoyaleState& s, SrGuardRecord&) { s.guard_on = false; },
       [](const SpinRoyaleState&, const SrGuardRecord& r) { EXPECT_FALSE(r.baseline_judged); }},
      {"an older sync from the same page",
       R"({"timestamp":998.5,"players":[{"id":"s1","userId":"u1","coins":5},{"id":"s2","userId":"u2","coins":5}]})",
       "stale_sync: 998"},
      {"one ms older is in time",
       R"({"timestamp":999,"players":[{"id":"s1","userId":"u1","coins":5},{"id":"s2","userId":"u2","coins":5}]})", "",
       nullptr, [](const SpinRoyaleState&, const SrGuardRecord& r) { EXPECT_TRUE(r.baseline_judged); }},
      {"an older sync from another page is judged",
       R"({"timestamp":5,"players":[{"id":"s1","userId":"u1","coins":5},{"id":"s2","userId":"u2","coins":5}]})", "",
       nullptr,
       [](const SpinRoyaleState& s, const SrGuardRecord&) { EXPECT_EQ(get(s, "t", &SrPreset::sync_peer), "q"); },
       kPrevious,
       kNow, "q"},
  };
  for (const Case& c : cases) run(c);
}

TEST(SpinRoyaleGuardJudge, WindowsThatAbsorbASync) {
  // The timestamp equals kNow, which decides the grace rows: a window that started at kNow has
  // been caught up with, one that started at kNow + 1 has not. The wheel is `previous` plus a
  // slice of 50 coins for n1.
  const char* grown = R"({"timestamp":1700000000000,"players":[{"id":"s1","userId":"u1","coins":5},)"
                      R"({"id":"s2","userId":"u2","coins":5},{"id":"s3","userId":"n1","coins":50}]})";
  // Builds a setup naming n1 as a restored viewer. The rows put the limit at 30,000 ms after the
  // restore: at 30,001 ms n1 is a newcomer again, while a restore time 5,000 ms ahead of the clock
  // still counts.
  auto restore_at = [](std::uint64_t at) {
    // Captures `at` by value, because the returned function is called after restore_at has ended.
    return [at](SpinRoyaleState& s, SrGuardRecord&) { slot(s, "t", &SrPreset::restore_record) = {{"n1"}, {}, {}, at}; };
  };
  // Takes the end before the start. The end is exclusive: kNow + 1 leaves the window open for a
  // sync at kNow, and kNow has it closed.
  auto grace = [](std::uint64_t end, std::uint64_t start) {
    return [end, start](SpinRoyaleState&, SrGuardRecord& r) {
      r.grace_end = end;
      r.grace_start = start;
      r.in_grace = true;
      // Puts n1 on the roster, so its slice is not a newcomer's and the rows are about the window
      // itself.
      r.roster["n1"] = {kNow, 0, false};
      // The new slice costs 50, so 30 remain wherever it has been charged.
      r.credits["n1"].coins = 80;
      // Tells what was charged. If the whole wheel counts as new, u1 pays for its kept slice and
      // 10 - 5 = 5 remain; if only additions count, the 10 stays.
      r.credits["u1"].coins = 10;
    };
  };
  const Case cases[] = {
      {"restored viewers 30,000 ms after the restore", grown, "", restore_at(kNow - 30'000),
       [](const SpinRoyaleState& s, const SrGuardRecord& r) {
         EXPECT_TRUE(r.roster.at("n1").present);
         // The restored viewer is let in without a trace: the pass must not come from a finding
         // that was absorbed.
         EXPECT_TRUE(s.absorbed_findings.empty());
       }},
      {"restored viewers 30,001 ms after the restore", grown, "1 viewers_not_admitted: n1",
       restore_at(kNow - 30'001)},
      {"a restore from the future counts", grown, "", restore_at(kNow + 5'000)},
      {"grace window, page caught up", grown, "", grace(kNow + 1, kNow),
       [](const SpinRoyaleState&, const SrGuardRecord& r) {
         // A page that has caught up uses the window up before its time is over; the row after
         // this one keeps grace_end because the page is behind.
         EXPECT_EQ(r.grace_end, 0u);
         EXPECT_FALSE(r.in_grace);
         EXPECT_EQ(r.credits.at("n1").coins, 30);
         EXPECT_EQ(r.credits.at("u1").coins, 5);  // the first sync of a round: the whole wheel is new
       }},
      {"grace window, page behind", grown, "", grace(kNow + 1, kNow + 1),
       [](const SpinRoyaleState&, const SrGuardRecord& r) { EXPECT_EQ(r.grace_end, kNow + 1); }},
      {"grace window closed", grown, "", grace(kNow, kNow - 15'000),
       [](const SpinRoyaleState& s, const SrGuardRecord& r) {
         // The window closed at this very millisecond, so the sync is judged in the normal way and
         // becomes the judged baseline.
         EXPECT_TRUE(r.baseline_judged);
         EXPECT_EQ(r.credits.at("n1").coins, 30);
         // u1's slice was there before and costs nothing, unlike in the caught-up row above, where
         // 5 is left.
         EXPECT_EQ(r.credits.at("u1").coins, 10);
         EXPECT_TRUE(s.absorbed_findings.empty());
       }},
  };
  for (const Case& c : cases) run(c);
}

TEST(SpinRoyaleGuardJudge, ComparisonOfTwoWheels) {
  // Replaces the viewer's coins with an exact amount, so a row's sum starts from a known number.
  auto credit = [](const char* user, double coins) {
    return [user, coins](SpinRoyaleState&, SrGuardRecord& r) { r.credits[user].coins = coins; };
  };
  auto coins_of = [](const char* user, double coins) {
    return [user, coins](const SpinRoyaleState&, const SrGuardRecord& r) {
      EXPECT_EQ(r.credits.at(user).coins, coins) << user;
    };
  };
  // An absorbed finding lets the sync pass but must leave its text in two places, on the guard
  // record and in the state's list beside the preset, and the wheel must not count as judged.
  auto absorbed = [](const char* text) {
    return [text](const SpinRoyaleState& s, const SrGuardRecord& r) {
      EXPECT_EQ(r.absorbed_finding, text);
      // ASSERT rather than EXPECT, since the next line reads element 0.
      ASSERT_EQ(s.absorbed_findings.size(), 1u);
      // The outer parentheses keep the commas in the template arguments and braces from splitting
      // the macro's arguments.
      EXPECT_EQ(s.absorbed_findings[0], (std::pair<std::string, std::string>{"t", text}));
      EXPECT_FALSE(r.baseline_judged);
    };
  };
  // With a credit of 10 the added slice is exactly 1e-6 over, which is still accepted. The credit
  // then ends at 0 and not below.
  const char* added_10000001 = R"({"players":[{"id":"s1","userId":"u1","coins":5},{"id":"s2","userId":"u2","coins":5},)"
                               R"({"id":"s3","userId":"u1","coins":10.000001}]})";
  // Holds 10.0000011 coins, 1.1e-6 past a credit of 10 and so just outside the tolerance. Three
  // rows share it: absorbed from the known page, reported with "stale_peer: " in front from page
  // "q", and reported once the record already has a rejection.
  const char* added_10000002 = R"({"players":[{"id":"s1","userId":"u1","coins":5},{"id":"s2","userId":"u2","coins":5},)"
                               R"({"id":"s3","userId":"u1","coins":10.0000011}]})";
  // The coin rows follow simple sums: 4 credited less 3 queued leaves 1, and a slice of 5 removed
  // on the dashboard gives 5 back. A removal can be noted by viewer or by slice id, and it counts
  // for 30,000 ms, so the row at 30,001 ms has its missing slice absorbed as unjustified.
  const Case cases[] = {
      {"coins down by 1e-6", R"({"players":[{"id":"s1","userId":"u1","coins":4.999999},{"id":"s2","userId":"u2","coins":5}]})",
       ""},
      {"coins down by more", R"({"players":[{"id":"s1","userId":"u1","coins":4.9999989},{"id":"s2","userId":"u2","coins":5}]})",
       "coins_decreased: u1", nullptr,
       [](const SpinRoyaleState&, const SrGuardRecord& r) { EXPECT_EQ(r.rejection, "coins_decreased: u1"); }},
      {"an addition within its credit and 1e-6", added_10000001, "", credit("u1", 10), coins_of("u1", 0)},
      {"an addition past its credit is absorbed", added_10000002, "", credit("u1", 10),
       absorbed("addition_uncredited: u1")},
      {"from another page it is reported", added_10000002, "stale_peer: addition_uncredited: u1", credit("u1", 10),
       nullptr, kPrevious, kNow, "q"},
      {"after a rejection it is reported", added_10000002, "addition_uncredited: u1",
       [](SpinRoyaleState&, SrGuardRecord& r) { r.rejection = "relabel: a -> b"; }},
      {"queued coins use the credit too",
       R"({"players":[{"id":"s1","userId":"u1","coins":5},{"id":"s2","userId":"u2","coins":5}],"pendingQueue":[{"uniqueId":"u2","coins":3}]})",
       "", credit("u2", 4), coins_of("u2", 1)},
      {"a kept slice changes owner", R"({"players":[{"id":"s1","userId":"u2","coins":5},{"id":"s2","userId":"u2","coins":5}]})",
       "relabel: u1 -> u2"},
      {"a manual slice claimed by its viewer",
       R"({"players":[{"id":"s1","userId":"bob","coins":5},{"id":"s2","userId":"u2","coins":5}]})", "",
       [](SpinRoyaleState&, SrGuardRecord& r) { r.roster["bob"] = {kNow, 0, true}; }, nullptr,
       R"({"players":[{"id":"s1","userId":"manual_bob","coins":5},{"id":"s2","userId":"u2","coins":5}]})"},
      {"a slice gone without reason is absorbed", R"({"players":[{"id":"s1","userId":"u1","coins":5}]})", "", nullptr,
       absorbed("removal_unjustified: u2")},
      {"a slice removed on the dashboard refunds", R"({"players":[{"id":"s1","userId":"u1","coins":5}]})", "",
       [](SpinRoyaleState& s, SrGuardRecord&) { sr_guard_note_removal(s, "t", "u2", std::nullopt, kNow - 30'000); },
       coins_of("u2", 5)},
      // A page's "1e400" coins, removed on the dashboard, refund no endless credit.
      {"an endless refund stays finite", R"({"players":[{"id":"s1","userId":"u1","coins":5}]})", "",
       [](SpinRoyaleState& s, SrGuardRecord&) { sr_guard_note_removal(s, "t", "u2", std::nullopt, kNow); },
       coins_of("u2", std::numeric_limits<double>::max()),
       R"({"players":[{"id":"s1","userId":"u1","coins":5},{"id":"s2","userId":"u2","coins":"1e400"}]})"},
      {"a removal note 30,001 ms old is gone", R"({"players":[{"id":"s1","userId":"u1","coins":5}]})", "",
       [](SpinRoyaleState& s, SrGuardRecord&) { sr_guard_note_removal(s, "t", std::nullopt, "s2", kNow - 30'001); },
       absorbed("removal_unjustified: u2")},
      {"a relabel is found before a removal",
       R"({"players":[{"id":"s1","userId":"u9","coins":5}]})", "relabel: u1 -> u9",
       [](SpinRoyaleState&, SrGuardRecord& r) { r.roster["u9"] = {kNow, 0, true}; }},
      {"a rebuilt wheel with the same shares",
       R"({"players":[{"id":"n1","userId":"u1","coins":5},{"id":"n2","userId":"u2","coins":5}]})", ""},
      {"one slice per viewer, no minimum bid met",
       R"({"players":[{"id":"s1","userId":"u1","coins":5},{"id":"s2","userId":"u2","coins":5}]})", "",
       [](SpinRoyaleState& s, SrGuardRecord& r) {
         // Leaves the preset without a match, so this row is judged with no match settings at all.
         clear_all(s, &SrPreset::match);
         // The bid of 10 is above the 5 coins on either slice, yet slices that were already there
         // bring no finding.
         r.min_bid_history = {{kNow - 2'501, 10}};
       }},
      {"the minimum bid in force weighs added slices",
       R"({"players":[{"id":"s1","userId":"u1","coins":5},{"id":"s2","userId":"u2","coins":5},{"id":"s3","userId":"u2","coins":1}]})",
       "", [](SpinRoyaleState&, SrGuardRecord& r) {
         // s3 shows 1 coin but uses up the whole credit of 4, because an added slice is weighed by
         // the bid. The 7 no longer plays a part: it was replaced by 10 well before the sync.
         r.min_bid_history = {{kNow - 5'000, 7}, {kNow - 2'501, 10}, {kNow - 1'000, 4}};
         r.credits["u2"].coins = 4;  // unit = min(10, 4) = 4
       },
       coins_of("u2", 0)},
  };
  for (const Case& c : cases) run(c);
}

TEST(SpinRoyaleGuardJudge, PickChecks) {
  // Installs a pick by copy, so rows may pass temporaries. `multi` turns multi-elimination on in
  // the match settings and is set in the rows that expect findings about extras.
  auto with_pick = [](Pick p, bool multi = false) {
    return [p, multi](SpinRoyaleState& s, SrGuardRecord& r) {
      r.pick = p;
      if (multi) slot(s, "t", &SrPreset::match).settings = J(R"({"multiEliminationEnabled":true})");
    };
  };
  // At an age of 20,000 ms a pick is late, and 1 ms less is in time. The same kept slice is then
  // called landed_unended and absorbed, or landed_kept and recorded as a rejection.
  Pick late = pick_of("u1", "s1", kNow - 20'000);
  Pick fresh = pick_of("u1", "s1", kNow - 19'999);
  Pick ended = fresh;
  // Used by the rows where the whole wheel has new slice ids; their findings carry "(wiped)".
  ended.ended = true;
  Pick with_extra = fresh;
  // Pairs of viewer and slice id: s2 of u2 is to go together with the landed s1.
  with_extra.extras = {{"u2", "s2"}};
  // The round is reported complete with s1 still on the wheel. The "still spinning" row has the
  // same slices but no finding, as the result is not due yet.
  const char* complete_kept = R"({"players":[{"id":"s1","userId":"u1","coins":5},{"id":"s2","userId":"u2","coins":5},)"
                              R"({"id":"s3","userId":"u3","coins":5}],"gameState":{"roundComplete":true}})";
  // The landed s1 has left and s2 has stayed, which is wrong only if s2 was a picked extra.
  const char* landed_gone = R"({"players":[{"id":"s2","userId":"u2","coins":5},{"id":"s3","userId":"u3","coins":5}]})";
  // The same viewers and coins as kThree but no common slice id. Slices can't be matched by id
  // here, so the findings go by how many each viewer lost; u1 had one, has one and lost none.
  const char* swept = R"({"players":[{"id":"n1","userId":"u1","coins":5},{"id":"n2","userId":"u2","coins":5},)"
                      R"({"id":"n3","userId":"u3","coins":5}]})";
  const Case cases[] = {
      {"landed slice kept, late pick", complete_kept, "landed_unended: u1", with_pick(late),
       [](const SpinRoyaleState&, const SrGuardRecord& r) {
         // A late finding is counted and kept as absorbed without becoming the round's rejection.
         EXPECT_EQ(r.late_findings, 1u);
         EXPECT_EQ(r.absorbed_finding, "landed_unended: u1");
         EXPECT_FALSE(r.rejection);
       },
       kThree},
      {"landed slice kept, pick in time", complete_kept, "landed_kept: u1", with_pick(fresh),
       [](const SpinRoyaleState&, const SrGuardRecord& r) {
         EXPECT_EQ(r.late_findings, 0u);
         EXPECT_EQ(r.rejection, "landed_kept: u1");
       },
       kThree},
      {"landed slice kept while still spinning",
       R"({"players":[{"id":"s1","userId":"u1","coins":5},{"id":"s2","userId":"u2","coins":5},{"id":"s3","userId":"u3","coins":5}],)"
       R"("gameState":{"isRunning":true,"isSpinning":true}})",
       "", with_pick(fresh), nullptr, kThree},
      {"the result from another page", complete_kept, "", with_pick([&] {
         // Called on the spot: the row gets a changed copy, and `fresh` stays as it is for the
         // other rows.
         Pick p = fresh;
         // Differs from the peer "p" that sends the sync. The landed slice kept by that page then
         // brings no finding.
         p.result_source = "other";
         return p;
       }()),
       nullptr, kThree},
      {"an extra kept once the landed slice left", landed_gone, "extras_unended: u2", with_pick(with_extra, true),
       [](const SpinRoyaleState&, const SrGuardRecord& r) { EXPECT_EQ(r.late_findings, 1u); }, kThree},
      {"a removal before the pick excuses nothing", landed_gone, "extras_unended: u2",
       [&](SpinRoyaleState& s, SrGuardRecord& r) {
         with_pick(with_extra, true)(s, r);
         // The pick was issued at kNow - 19,999, so this note is 1 ms too early to explain the
         // missing landed slice.
         sr_guard_note_removal(s, "t", std::nullopt, "s1", kNow - 20'000);
       },
       nullptr, kThree},
      {"a removal after the pick excuses the landed slice", landed_gone, "",
       [&](SpinRoyaleState& s, SrGuardRecord& r) {
         with_pick(with_extra, true)(s, r);
         // The same millisecond as the pick is enough. The pick is then dropped as a whole, so the
         // extra s2 that is still on the wheel isn't reported either.
         sr_guard_note_removal(s, "t", "u1", std::nullopt, kNow - 19'999);
       },
       [](const SpinRoyaleState&, const SrGuardRecord& r) { EXPECT_FALSE(r.pick); }, kThree},
      {"every slice replaced, landed viewer lost none", swept, "landed_kept: u1 (wiped)", with_pick(ended), nullptr,
       kThree},
      {"every slice replaced, picked extra lost none",
       R"({"players":[{"id":"n2","userId":"u2","coins":5},{"id":"n3","userId":"u3","coins":5}]})",
       "extras_kept: u2 (wiped)", with_pick([&] {
         Pick p = ended;
         // u1 has lost its slice, so the finding has to come from the extra: u2 had one slice and
         // still has one.
         p.extras = {{"u2", "s2"}};
         return p;
       }(), true),
       nullptr, kThree},
      {"a removal as the result came in excuses nothing", landed_gone, "extras_unended: u2",
       [&](SpinRoyaleState& s, SrGuardRecord& r) {
         with_pick(with_extra, true)(s, r);
         // The note is 999 ms later than the pick, but it falls together with the reported result,
         // and that takes its excuse away.
         r.result_reported_at = kNow - 19'000;
         sr_guard_note_removal(s, "t", "u1", std::nullopt, kNow - 19'000);
       },
       nullptr, kThree},
      // u2 had two slices picked to go and lost one of them.
      {"every slice replaced, a viewer with two picked extras lost one",
       R"({"players":[{"id":"n2","userId":"u2","coins":5},{"id":"n3","userId":"u3","coins":5}]})",
       "extras_kept: u2 (wiped)", with_pick([&] {
         Pick p = ended;
         // One entry per slice, so a viewer with two picked slices stands here twice and has to
         // lose two.
         p.extras = {{"u2", "s2"}, {"u2", "s4"}};
         return p;
       }(), true),
       nullptr,
       R"({"players":[{"id":"s1","userId":"u1","coins":5},{"id":"s2","userId":"u2","coins":5},)"
       R"({"id":"s3","userId":"u3","coins":5},{"id":"s4","userId":"u2","coins":5}]})"},
      // u1 was both the landed slice and a picked extra, and lost only one slice.
      {"every slice replaced, the landed viewer also an extra",
       R"({"players":[{"id":"n1","userId":"u1","coins":5},{"id":"n3","userId":"u3","coins":5}]})",
       "extras_kept: u1 (wiped)", with_pick([&] {
         Pick p = ended;
         // Two losses are due from u1, one landed and one extra. The single loss is set against
         // the landed slice, which is why the finding names the extra.
         p.extras = {{"u1", "s4"}};
         return p;
       }(), true),
       nullptr,
       R"({"players":[{"id":"s1","userId":"u1","coins":5},{"id":"s2","userId":"u2","coins":5},)"
       R"({"id":"s3","userId":"u3","coins":5},{"id":"s4","userId":"u1","coins":5}]})"},
      // Only the picked viewer kept a slice: nobody the pick spared is there to show a wrong cut.
      {"every slice replaced, no spared viewer kept one", R"({"players":[{"id":"n1","userId":"u1","coins":5}]})",
       "", with_pick(ended)},
      {"an elimination pick not shown yet", complete_kept, "", with_pick([&] {
         Pick p = fresh;
         p.result_seen = false;
         return p;
       }()),
       nullptr, kThree},
      {"every slice replaced after the rules changed", swept, "",
       [&](SpinRoyaleState& s, SrGuardRecord& r) {
         with_pick(ended)(s, r);
         // The same pick and wheel give "landed_kept: u1 (wiped)" in an earlier row; this flag
         // alone makes the difference.
         r.rules_changed = true;
       },
       nullptr, kThree},
      {"the landed slice goes with its result", landed_gone, "", with_pick(fresh),
       [](const SpinRoyaleState&, const SrGuardRecord& r) {
         // A pick that has been carried out is cleared, so it can't be held against a later sync.
         EXPECT_FALSE(r.pick);
         EXPECT_TRUE(r.baseline_judged);
       },
       kThree},
  };
  for (const Case& c : cases) run(c);
}

// One record sees the same sync three times. The pick is a minute old: the first finding is the
// late one and uses up the single absorption, after which the wheel is rejected as kept.
TEST(SpinRoyaleGuardJudge, ALateFindingIsAbsorbedOnce) {
  SpinRoyaleState state = judged_preset(kThree);
  SrGuardRecord& r = slot(state, "t", &SrPreset::guard);
  r.pick = pick_of("u1", "s1", kNow - 60'000);
  const Json kept = J(R"({"players":[{"id":"s1","userId":"u1","coins":5},{"id":"s2","userId":"u2","coins":5},)"
                      R"({"id":"s3","userId":"u3","coins":5}],"gameState":{"roundComplete":true}})");
  EXPECT_EQ(sr_guard_judge_sync(state, "t", kept, kNow, "p").failure(), "landed_unended: u1");
  EXPECT_EQ(sr_guard_judge_sync(state, "t", kept, kNow + 1, "p").failure(), "landed_kept: u1");
  // Still 1 after the second sync: a repeat is a rejection and does not add to the count.
  EXPECT_EQ(r.late_findings, 1u);
  EXPECT_EQ(r.absorbed_finding, "landed_unended: u1");
  EXPECT_EQ(r.rejection, "landed_kept: u1");
  // The round's first texts stay until the round's notes are cleared.
  EXPECT_EQ(sr_guard_judge_sync(state, "t", kept, kNow + 2, "p").failure(), "landed_kept: u1");
  // Opening a round clears the notes on the same record, so `r` remains the one to look at.
  sr_guard_open_round(state, "t");
  EXPECT_FALSE(r.absorbed_finding || r.rejection);
  EXPECT_EQ(r.late_findings, 0u);
}

}  // namespace
}  // namespace cv
