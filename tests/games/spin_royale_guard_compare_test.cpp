// The guard's comparison of a page's wheel with the one it replaces, on a
// round the engine opened itself: a match started on the page's roster, the
// first sync as the baseline, then one judged sync. Each case names the
// settings, the two wheels and the credits, and what the record holds after.
#include "games/spin_royale/guard_judge.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "spin_royale_support.h"

namespace cv {
namespace {

using namespace sr_test;

// Ten seconds is longer than the 2,501 ms a minimum bid must stand, so a bid from the match
// settings counts when the judged sync arrives at kNow.
constexpr std::uint64_t kStart = kNow - 10'000;  // the match start: its minimum bid is in force by now

constexpr const char* kTwo =
    R"({"players":[{"id":"s1","userId":"u1","coins":5},{"id":"s2","userId":"u2","coins":5}]})";
constexpr const char* kTens =
    R"({"players":[{"id":"s1","userId":"u1","coins":10},{"id":"s2","userId":"u2","coins":10}]})";
constexpr const char* kMultiple = R"({"isMultipleMode":true,"minBid":5})";
constexpr const char* kSingle = R"({"minBid":5})";

// The guarded preset "t": its page "p" synced `previous`, a match started on
// that roster with `settings`, and the guard took that sync as its baseline.
SpinRoyaleState round_on(const char* previous, const char* settings) {
  // The roster is stored before the match starts, and the judgement comes last so that it finds
  // both in place. It is given the same wheel that was stored, so this first pass has no
  // difference to report.
  SpinRoyaleState state;
  state.guard_on = true;
  sr_accept_player_sync(state, "t", J(previous), kStart);
  start_match(state, "t", J(settings), kStart);
  EXPECT_TRUE(sr_guard_judge_sync(state, "t", J(previous), kStart, "p"));
  return state;
}

using Arrange = std::function<void(SpinRoyaleState&, SrGuardRecord&)>;
using RecordCheck = std::function<void(const SrGuardRecord&)>;

// A null setup or check is skipped. The text in absorbed is compared whole, code and viewer
// together, so a finding of the right kind that names another viewer still fails the case.
struct CompareCase {
  const char* name;
  const char* settings;
  const char* previous;
  const char* sync;
  Arrange setup;
  const char* absorbed;  // the finding taken as a stand-down; "" = accepted outright
  RecordCheck check = nullptr;
};

void judge(const CompareCase& c) {
  SCOPED_TRACE(c.name);
  SpinRoyaleState state = round_on(c.previous, c.settings);
  // The reference stays tied to state, so it carries setup's changes into the judgement and the
  // judgement's changes back to the checks. Because setup runs after the baseline sync, the
  // credits it sets cannot be spent by that first pass.
  SrGuardRecord& r = sr_guard_record(state, "t");
  if (c.setup) c.setup(state, r);
  // A stand-down still lets the sync through, so failure() is empty in both kinds of case. What
  // tells them apart is the absorbed finding and baseline_judged, which is true just when the sync
  // was accepted without one.
  EXPECT_EQ(sr_guard_judge_sync(state, "t", J(c.sync), kNow, "p").failure(), std::nullopt);
  EXPECT_EQ(r.absorbed_finding.value_or(""), c.absorbed);
  EXPECT_EQ(r.baseline_judged, *c.absorbed == '\0');
  if (c.check) c.check(r);
}

Arrange credit(const char* user, double coins) {
  return [user, coins](SpinRoyaleState&, SrGuardRecord& r) { r.credits[user].coins = coins; };
}
RecordCheck coins_left(const char* user, double coins) {
  return [user, coins](const SrGuardRecord& r) {
    // at() throws for a missing viewer, so the ASSERT leaves this lambda first; it does not end
    // the test. Comparing doubles exactly works here because the amounts are small whole numbers.
    ASSERT_TRUE(r.credits.contains(user)) << user;
    EXPECT_EQ(r.credits.at(user).coins, coins) << user;
  };
}
// The match has ended and no pick is out: the guard is no longer engaged.
Arrange ended(Arrange then = nullptr) {
  // The end is dated one millisecond before the judged sync, so it is already past by then. The
  // inner arrangement runs afterwards, which lets a case combine both, as in
  // ended(after_result()).
  return [then](SpinRoyaleState& s, SrGuardRecord& r) {
    sr_mark_match_ended(s, "t", kNow - 1);
    if (then) then(s, r);
  };
}
Arrange after_result(Arrange then = nullptr) {
  return [then](SpinRoyaleState& s, SrGuardRecord& r) {
    r.after_result = true;
    if (then) then(s, r);
  };
}

TEST(SpinRoyaleGuardCompare, AddedSlicesInMultipleModeCountBidsNotCoins) {
  const char* two_added = R"({"players":[{"id":"s1","userId":"u1","coins":5},{"id":"s2","userId":"u2","coins":5},)"
                          R"({"id":"s3","userId":"u1","coins":5},{"id":"s4","userId":"u1","coins":5}]})";
  const char* three_added = R"({"players":[{"id":"s1","userId":"u1","coins":5},{"id":"s2","userId":"u2","coins":5},)"
                            R"({"id":"s3","userId":"u1","coins":5},{"id":"s4","userId":"u1","coins":5},)"
                            R"({"id":"s5","userId":"u1","coins":5}]})";
  const char* one_big = R"({"players":[{"id":"s1","userId":"u1","coins":5},{"id":"s2","userId":"u2","coins":5},)"
                        R"({"id":"s3","userId":"u1","coins":50}]})";
  auto raised_and_added = [](int coins) {
    return R"({"players":[{"id":"s1","userId":"u1","coins":)" + std::to_string(coins) +
           R"(},{"id":"s2","userId":"u2","coins":5},{"id":"s3","userId":"u1","coins":5}]})";
  };
  // The cases keep bare pointers from c_str(), so these strings need names that live until the
  // loop has run.
  const std::string raised_by_5 = raised_and_added(10);
  const std::string raised_by_6 = raised_and_added(11);
  // At a bid of 5, a credit of 10 pays for two slices and so does 6, whose odd coin counts as a
  // second bid, while 5 pays for one. A slice of 50 costs 5 in multiple mode and 50 otherwise. A
  // raise of 5 beside an added slice passes on a credit of 5, although the two sum to 10; a raise
  // of 6 does not.
  const CompareCase cases[] = {
      {"two slices on a credit of two bids", kMultiple, kTwo, two_added, credit("u1", 10), "", coins_left("u1", 0)},
      {"three slices on a credit of two bids", kMultiple, kTwo, three_added, credit("u1", 10),
       "addition_uncredited: u1"},
      // A part of a bid left on the credit still pays for a whole slice.
      {"two slices on a credit of a bid and a part", kMultiple, kTwo, two_added, credit("u1", 6), "",
       coins_left("u1", 0)},
      {"two slices on a credit of a bid", kMultiple, kTwo, two_added, credit("u1", 5), "addition_uncredited: u1"},
      {"one slice of 50 coins costs one bid", kMultiple, kTwo, one_big, credit("u1", 5), "", coins_left("u1", 0)},
      {"one slice of 50 coins off multiple mode", kSingle, kTwo, one_big, credit("u1", 5), "addition_uncredited: u1"},
      {"coins raised within the credit beside an added bid", kMultiple, kTwo, raised_by_5.c_str(),
       credit("u1", 5), "", coins_left("u1", 0)},
      {"coins raised past the credit beside an added bid", kMultiple, kTwo, raised_by_6.c_str(), credit("u1", 5),
       "addition_uncredited: u1"},
  };
  for (const CompareCase& c : cases) judge(c);
}

TEST(SpinRoyaleGuardCompare, AWheelRebuiltAfterTheMatchOrItsResult) {
  // u1's ten coins spread over two new slices; u2's slice stays.
  const char* split = R"({"players":[{"id":"n1","userId":"u1","coins":5},{"id":"n2","userId":"u1","coins":5},)"
                      R"({"id":"s2","userId":"u2","coins":10}]})";
  // The total is still 6 + 4 = 10, so what sets this wheel apart from the even split is the slice
  // of 4, which lies under the bid of 5.
  const char* split_short = R"({"players":[{"id":"n1","userId":"u1","coins":6},{"id":"n2","userId":"u1","coins":4},)"
                            R"({"id":"s2","userId":"u2","coins":10}]})";
  const char* shrunk = R"({"players":[{"id":"n1","userId":"u1","coins":5},{"id":"n2","userId":"u2","coins":10}]})";
  const char* grown = R"({"players":[{"id":"n1","userId":"u1","coins":5},{"id":"n2","userId":"u2","coins":11}]})";
  // The first case has multiple mode, new slices that meet the bid and an ended match; the next
  // three each take one of these away. After a result u1 may fall from 10 to 5 on new ids, but u2
  // rising from 10 to 11 is too much. The finding then names u1, whose old slice is gone as well.
  const CompareCase cases[] = {
      {"one viewer's coins on two slices, multiple mode", kMultiple, kTens, split, ended(), ""},
      {"one viewer's coins on two slices, one slice each", kSingle, kTens, split, ended(),
       "removal_unjustified: u1"},
      {"a new slice under the minimum bid", kMultiple, kTens, split_short, ended(), "removal_unjustified: u1"},
      {"while the match runs the wheel is compared slice by slice", kMultiple, kTens, split, nullptr,
       "removal_unjustified: u1"},
      {"smaller shares on new slices after a result", kSingle, kTens, shrunk, ended(after_result()), ""},
      {"smaller shares on new slices without a result", kSingle, kTens, shrunk, ended(), "removal_unjustified: u1"},
      {"a larger share after a result", kSingle, kTens, grown, ended(after_result()), "removal_unjustified: u1"},
  };
  for (const CompareCase& c : cases) judge(c);
}

TEST(SpinRoyaleGuardCompare, AnUnchangedRoundKeepsItsPick) {
  // Only the ids differ from kTwo. With five coins per viewer unchanged this passes even while the
  // match runs, unlike one viewer's coins split over two slices.
  const char* rebuilt = R"({"players":[{"id":"n1","userId":"u1","coins":5},{"id":"n2","userId":"u2","coins":5}]})";
  // The pick lands on s1, which is on the baseline wheel, and is set after the baseline was
  // judged, so what the check sees is the effect of the second sync alone.
  Arrange pick_out = [](SpinRoyaleState&, SrGuardRecord& r) {
    Pick p;
    p.landed_user = "u1";
    p.landed_slot = "s1";
    r.pick = p;
  };
  auto pick_kept = [](const SrGuardRecord& r) { EXPECT_TRUE(r.pick); };
  const CompareCase cases[] = {
      {"the same wheel again", kSingle, kTwo, kTwo, pick_out, "", pick_kept},
      {"the same shares on new slices", kSingle, kTwo, rebuilt, nullptr, ""},
  };
  for (const CompareCase& c : cases) judge(c);
}

TEST(SpinRoyaleGuardCompare, AnEmptiedWheelAndTheAfterResultMark) {
  const char* empty = R"({"players":[]})";
  const char* one_left = R"({"players":[{"id":"s1","userId":"u1","coins":5}]})";
  auto result_mark = [](bool expected) {
    return [expected](const SrGuardRecord& r) { EXPECT_EQ(r.after_result, expected); };
  };
  // An emptied wheel uses up the mark that excuses it: true before, false after. One slice gone
  // out of two is not excused, and the mark stays. In the middle case it was not set, and the
  // stand-down must not set it.
  const CompareCase cases[] = {
      {"the wheel emptied after a result", kSingle, kTwo, empty, after_result(), "", result_mark(false)},
      {"the wheel emptied without a result", kSingle, kTwo, empty, nullptr, "removal_unjustified: u1",
       result_mark(false)},
      {"one slice gone after a result", kSingle, kTwo, one_left, after_result(), "removal_unjustified: u2",
       result_mark(true)},
  };
  for (const CompareCase& c : cases) judge(c);
}

TEST(SpinRoyaleGuardCompare, QueuedCoinsThatDropAreRefunded) {
  const char* queued_5 = R"({"players":[{"id":"s1","userId":"u1","coins":5},{"id":"s2","userId":"u2","coins":5}],)"
                         R"("pendingQueue":[{"uniqueId":"u2","coins":5}]})";
  const char* queued_2 = R"({"players":[{"id":"s1","userId":"u1","coins":5},{"id":"s2","userId":"u2","coins":5}],)"
                         R"("pendingQueue":[{"uniqueId":"u2","coins":2}]})";
  const char* queue_to_wheel = R"({"players":[{"id":"s1","userId":"u1","coins":5},{"id":"s2","userId":"u2","coins":5},)"
                               R"({"id":"s3","userId":"u2","coins":5}]})";
  // Queue and wheel count together for a viewer. Going from 5 to 2 gives 3 back and creates the
  // credit u2 did not have. Moving the 5 onto s3 leaves the credit of 1 alone. Going from 2 to 5
  // costs 3, which a credit of 4 covers with 1 left and a credit of 2 does not.
  const CompareCase cases[] = {
      {"a drop goes back to the viewer's credit", kSingle, queued_5, queued_2, nullptr, "", coins_left("u2", 3)},
      {"the queue moved onto the wheel costs nothing", kSingle, queued_5, queue_to_wheel, credit("u2", 1), "",
       coins_left("u2", 1)},
      {"a rise is paid from the credit", kSingle, queued_2, queued_5, credit("u2", 4), "", coins_left("u2", 1)},
      {"a rise past the credit", kSingle, queued_2, queued_5, credit("u2", 2), "addition_uncredited: u2"},
  };
  for (const CompareCase& c : cases) judge(c);
}

// A refund never adds a viewer past the record's bound; known viewers still get theirs.
TEST(SpinRoyaleGuardCompare, RefundsKeepTheCreditsBounded) {
  const char* queued = R"({"players":[{"id":"s1","userId":"u1","coins":5},{"id":"s2","userId":"u2","coins":5}],)"
                       R"("pendingQueue":[{"uniqueId":"u1","coins":4},{"uniqueId":"u2","coins":4}]})";
  // The [] on a new key is what adds each filler, v1, v2 and so on, until the map is at its bound.
  // u2 has no entry and no place left for one.
  Arrange full = [](SpinRoyaleState&, SrGuardRecord& r) {
    r.credits["u1"].coins = 1;
    for (std::size_t i = 1; r.credits.size() < kSrGuardMaxViewers; ++i) r.credits["v" + std::to_string(i)];
  };
  // Both queues of 4 disappear at once. u1 goes from 1 to 5, while u2's coins are dropped, since
  // storing them would take a new entry.
  const CompareCase c = {"both viewers' queues emptied", kSingle, queued, kTwo, full, "", [](const SrGuardRecord& r) {
                    EXPECT_EQ(r.credits.size(), kSrGuardMaxViewers);
                    EXPECT_EQ(r.credits.at("u1").coins, 5);
                    EXPECT_FALSE(r.credits.contains("u2"));
                  }};
  judge(c);
}

// Only the last minimum bid that has stood 2,501 ms and those set since
// count; an added slice under the bid is weighed at the bid.
TEST(SpinRoyaleGuardCompare, TheMinimumBidInForceHasStood2501Ms) {
  // s3 brings a single coin, so what is missing from the credit of 100 afterwards shows which bid
  // the guard charged.
  const char* added = R"({"players":[{"id":"s1","userId":"u1","coins":5},{"id":"s2","userId":"u2","coins":5},)"
                      R"({"id":"s3","userId":"u1","coins":1}]})";
  const char* free_slice = R"({"players":[{"id":"s1","userId":"u1","coins":5},{"id":"s2","userId":"u2","coins":5},)"
                           R"({"id":"s3","userId":"u1","coins":0}]})";
  const CompareCase cases[] = {
      {"bids set 2,502, 2,501 and 2,500 ms ago", "{}", kTwo, added,
       [](SpinRoyaleState& s, SrGuardRecord& r) {
         // The 10 has stood exactly 2,501 ms and so replaces the 3 before it. The 20 is one
         // millisecond short but was set since, so 10 and 20 both count and the lower is charged:
         // 100 - 10 = 90. Had the 3 still counted, 97 would be left.
         sr_store_settings(s, "t", J(R"({"minBid":3})"), kNow - 2'502);
         sr_store_settings(s, "t", J(R"({"minBid":10})"), kNow - 2'501);
         sr_store_settings(s, "t", J(R"({"minBid":20})"), kNow - 2'500);
         r.credits["u1"].coins = 100;
       },
       "", coins_left("u1", 90)},
      {"only bids newer than 2,501 ms", "{}", kTwo, added,
       [](SpinRoyaleState& s, SrGuardRecord& r) {
         // Neither bid has stood long enough, so both count and the lower one is charged: 100 - 12
         // = 88. The match settings are {} here, because a bid set at the match start would be old
         // enough to count too.
         sr_store_settings(s, "t", J(R"({"minBid":20})"), kNow - 2'500);
         sr_store_settings(s, "t", J(R"({"minBid":12})"), kNow - 1);
         r.credits["u1"].coins = 100;
       },
       "", coins_left("u1", 88)},
      {"no bid: one coin", "{}", kTwo, added, credit("u1", 100), "", coins_left("u1", 99)},
      {"no bid: a free slice still costs one coin", "{}", kTwo, free_slice, credit("u1", 100), "",
       coins_left("u1", 99)},
  };
  for (const CompareCase& c : cases) judge(c);
}

// An accepted sync carries the page's word on who paid, and a manual entry's
// claim by its viewer marks the viewer as manual.
TEST(SpinRoyaleGuardCompare, AnAcceptedSyncUpdatesTheRostersMarks) {
  auto with = [](const char* extra) {
    return std::string(R"({"players":[{"id":"s1","userId":"u1","coins":5},{"id":"s2","userId":"u2","coins":5}],)") +
           extra + "}";
  };
  // The sync owns its text here, unlike in CompareCase, because with() returns a temporary string.
  struct Marks {
    const char* name;
    std::string sync;
    Arrange setup;
    const char* user;
    bool paid;
    bool manual;
  };
  // The entry is created if it is missing, and its time, presence and both marks are overwritten,
  // so a case does not depend on what the baseline sync left there.
  auto roster = [](const char* user, bool paid, bool manual, bool present = true) {
    return [=](SrGuardRecord& r) {
      SrGuardRosterEntry& e = r.roster[user];
      e.seen_at = kStart;
      e.present = present;
      e.paid = paid;
      e.manual = manual;
    };
  };
  auto setup = [](std::function<void(SrGuardRecord&)> a, std::function<void(SrGuardRecord&)> b = nullptr) {
    return Arrange([a, b](SpinRoyaleState&, SrGuardRecord& r) {
      a(r);
      if (b) b(r);
    });
  };
  // Gross spending of 10 with nothing manual is paid; 10 with 10 manual, or 0, is not, and either
  // clears an earlier mark. bob becomes manual when manual_bob was marked manual and has left the
  // wheel. An entry still queued, an unmarked entry or the one-letter id does not make a viewer
  // manual.
  const Marks cases[] = {
      {"gross spending marks a viewer paid", with(R"("grossSpent":{"u1":10})"), nullptr, "u1", true, false},
      {"spending all manual is not paid", with(R"("grossSpent":{"u1":10},"manualSpent":{"u1":10})"),
       setup(roster("u1", true, false)), "u1", false, false},
      {"a paid mark the page takes back", with(R"("grossSpent":{"u1":0})"), setup(roster("u1", true, false)), "u1",
       false, false},
      {"a viewer whose manual entry the service saw", with(R"("manualSpent":{"bob":5})"),
       setup(roster("bob", false, false, false), roster("manual_bob", false, true, false)), "bob", false, true},
      {"a manual entry still on the wheel", with(R"("pendingQueue":[{"uniqueId":"manual_bob","coins":1}],"manualSpent":{"bob":5})"),
       setup(roster("bob", false, false, false), roster("manual_bob", false, true)), "bob", false, false},
      {"a manual entry the service never marked", with(R"("manualSpent":{"bob":5})"),
       setup(roster("bob", false, false, false), roster("manual_bob", false, false, false)), "bob", false, false},
      {"an id too short for a manual entry", with(R"("manualSpent":{"b":5})"),
       setup(roster("b", false, false, false), roster("manual_b", false, true, false)), "b", false, false},
  };
  for (const Marks& c : cases) {
    SCOPED_TRACE(c.name);
    SpinRoyaleState state = round_on(kTwo, kSingle);
    SrGuardRecord& r = sr_guard_record(state, "t");
    if (c.setup) c.setup(state, r);
    // Pays for the one coin queued for manual_bob in the case that has it. Without this credit the
    // coin would be an uncredited addition and the sync would not be accepted outright.
    r.credits["manual_bob"].coins = 1;
    EXPECT_EQ(sr_guard_judge_sync(state, "t", J(c.sync.c_str()), kNow, "p").failure(), std::nullopt);
    EXPECT_FALSE(r.absorbed_finding);
    // A missing viewer ends the whole test here, the remaining cases included, since at() would
    // throw.
    ASSERT_TRUE(r.roster.contains(c.user));
    EXPECT_EQ(r.roster.at(c.user).paid, c.paid);
    EXPECT_EQ(r.roster.at(c.user).manual, c.manual);
  }
}

}  // namespace
}  // namespace cv
