#include "games/spin_royale/weighted_pick.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "common/lenient_json.h"
#include "spin_royale_support.h"

namespace cv {
namespace {

using namespace sr_test;
using Kind = SpinRequestOutcome::Kind;

constexpr std::uint64_t kMaxRandom = ~std::uint64_t{0};

// The random value whose unit fraction is r (r a multiple of 2^-53).
std::uint64_t unit_value(double r) { return static_cast<std::uint64_t>(r * 0x1p53) << 11; }

// A source that hands out the values in turn, the last one for ever after.
SrRandom sequence(std::vector<std::uint64_t> values) {
  auto next = std::make_shared<std::size_t>(0);
  return [values, next] { return values[std::min(values.size() - 1, (*next)++)]; };
}

std::string pick_text(const std::optional<Pick>& pick) {
  if (!pick) return "none";
  std::string text = pick->landed_slot;
  for (const auto& [user, slot] : pick->extras) text += "+" + slot;
  return text;
}

TEST(SpinRoyaleWeightedPick, DrawsTheSliceTheSettingsWeigh) {
  const char* two = R"({"players":[{"id":"a","userId":"ua","coins":1},{"id":"b","userId":"ub","coins":3}]})";
  const char* hundred = R"({"players":[{"id":"a","userId":"ua","coins":100},{"id":"b","userId":"ub","coins":0}]})";
  const char* huge = R"({"players":[{"id":"a","userId":"ua","coins":1e308},{"id":"b","userId":"ub","coins":1e308}]})";
  const char* odd = R"({"players":[{"id":"a","userId":"ua","coins":-4},{"id":"b","userId":"ub","coins":"x"}]})";
  const char* tail = R"({"players":[{"id":"a","userId":"ua","coins":1},{"id":"b","userId":"ub","coins":1},{"id":"c","userId":"uc","coins":0}]})";
  struct Case {
    const char* name;
    const char* sync;
    const char* settings;
    std::uint64_t random;
    const char* landed;
  };
  const Case cases[] = {
      {"by amount, low draw", two, R"({"isProportional":true})", unit_value(0.2), "a"},   // 0.8 < 1
      {"by amount, mid draw", two, R"({"isProportional":true})", unit_value(0.5), "b"},   // 2 - 1 < 3
      {"inverse, mid draw", two, R"({"isProportional":true,"inverseMode":true})", unit_value(0.5), "a"},  // 0.67 < 1
      {"inverse, high draw", two, R"({"isProportional":true,"inverseMode":true})", unit_value(0.8), "b"},
      // elimination weighs inversely: 0.01 against 1
      {"elimination inverse", hundred, R"({"isProportional":true,"isEliminationMode":true})", unit_value(0.01), "b"},
      {"square mode is uniform", two, R"({"isProportional":true,"isSquareMode":true})", unit_value(0.5), "b"},
      {"multiple mode is uniform", two, R"({"isProportional":true,"isMultipleMode":true})", unit_value(0.375), "a"},
      {"no coins: uniform", R"({"players":[{"id":"a","userId":"ua"},{"id":"b","userId":"ub"}]})",
       R"({"isProportional":true})", unit_value(0.5), "b"},
      {"all weights 0 become 1", odd, R"({"isProportional":true})", unit_value(0.5), "b"},
      {"largest value is held below 1", tail, R"({"isProportional":true})", kMaxRandom, "b"},
      {"zero draws the first", tail, R"({"isProportional":true})", 0, "a"},
      // two weights of 1e308 add up past the double range; the draw still splits them
      {"huge weights still split", huge, R"({"isProportional":true})", unit_value(0.25), "a"},
      {"huge weights, high draw", huge, R"({"isProportional":true})", unit_value(0.75), "b"},
      {"empty wheel", R"({"players":[]})", "{}", 0, "none"},
      {"elimination needs two players",
       R"({"players":[{"id":"a","userId":"u"},{"id":"b","userId":"u"}]})", R"({"isEliminationMode":true})", 0, "none"},
  };
  for (const Case& c : cases) {
    auto pick = sr_weighted_pick(J(c.sync), J(c.settings), kNow, fixed_random(c.random));
    EXPECT_EQ(pick_text(pick), c.landed) << c.name;
    if (pick) {
      EXPECT_EQ(pick->issued_ms, kNow);
      EXPECT_FALSE(pick->result_seen || pick->ended);
      EXPECT_EQ(pick->elimination, lenient::flag(J(c.settings), "isEliminationMode")) << c.name;
    }
  }
  // Hundred coins under inverse weights: 0.01 of 1.01; a draw just below that share lands on it.
  EXPECT_EQ(pick_text(sr_weighted_pick(J(hundred), J(R"({"isProportional":true,"isEliminationMode":true})"), kNow,
                                       fixed_random(unit_value(0.0078125)))),
            "a");
}

TEST(SpinRoyaleWeightedPick, ExtraCutsAreUniformAndCounted) {
  auto wheel = [](int n) {
    std::string doc = R"({"players":[)";
    for (int i = 0; i < n; ++i) doc += (i ? "," : "") + std::string(R"({"id":"s)") + std::to_string(i) +
                                       R"(","userId":"u)" + std::to_string(i) + R"(","coins":1})";
    return J((doc + "]}").c_str());
  };
  struct Case {
    int slices;
    const char* count;
    const char* threshold;
    const char* expected;
  };
  const Case cases[] = {
      {6, "3", "2", "s0+s1+s2"},   // k = min(3, 4) = 3: two extras
      {3, "3", "2", "s0"},         // k = min(3, 1) = 1: none
      {6, R"("4x")", "1", "s0+s1+s2+s3"},  // a text's leading digits
      {6, R"("x4")", "1", "s0"},           // no leading digits: 1
      {6, "-5", "1", "s0"},
      {6, "2.9", "1", "s0+s1"},
      {2, "9", "0", "s0"},  // threshold below 1 is 1; k = 1
      {4, "99999999999999999999999", "1", "s0+s1+s2"},  // n - 2 extras at most
  };
  for (const Case& c : cases) {
    const std::string settings = std::string(R"({"isEliminationMode":true,"multiEliminationEnabled":true,)") +
                                 R"("multiEliminationCount":)" + c.count + R"(,"multiEliminationThreshold":)" +
                                 c.threshold + "}";
    auto pick = sr_weighted_pick(wheel(c.slices), J(settings.c_str()), kNow, fixed_random(0));
    EXPECT_EQ(pick_text(pick), c.expected) << settings;
  }
  // Extras are drawn among the slices left, whatever the landed draw.
  auto pick = sr_weighted_pick(wheel(5), J(R"({"isEliminationMode":true,"multiEliminationEnabled":true,
      "multiEliminationCount":3,"multiEliminationThreshold":1})"),
                               kNow, sequence({unit_value(0.5), kMaxRandom, 0}));
  EXPECT_EQ(pick_text(pick), "s2+s4+s0");
  ASSERT_TRUE(pick);
  EXPECT_EQ(pick->extras[0].first, "u4");

  EXPECT_EQ(setting_positive_count(J(R"({"n":"12ab"})"), "n"), 12u);
  EXPECT_EQ(setting_positive_count(J(R"({"n":"99999999999999999999"})"), "n"), 1u);
  EXPECT_EQ(setting_positive_count(J(R"({"n":true})"), "n"), 1u);
  EXPECT_EQ(setting_positive_count(J(R"({"n":1e300})"), "n"), 9223372036854775807u);
  EXPECT_EQ(setting_positive_count(J("[]"), "n"), 1u);
}

TEST(SpinRoyaleWeightedPick, UnitFractionAndRotationStayBelowTheirTop) {
  EXPECT_LT(random_unit_f64(fixed_random(kMaxRandom)), 1.0);
  EXPECT_EQ(random_unit_f64(fixed_random(0)), 0.0);
  EXPECT_EQ(random_unit_f64(fixed_random(unit_value(0.5))), 0.5);
  EXPECT_LT(random_wheel_rotation(fixed_random(kMaxRandom)), 3960.0);
  EXPECT_EQ(random_wheel_rotation(fixed_random(0)), 3600.0);
}

// A state whose guard is in force for "t", with a two-player wheel.
SpinRoyaleState guarded(const char* sync = kIdleSync) {
  SpinRoyaleState state;
  state.guard_on = true;
  sr_accept_player_sync(state, "t", J(sync), kNow - 1000);
  return state;
}

TEST(SpinRoyalePicks, APickIsReusedWhileItsResultIsShown) {
  SpinRoyaleState state = guarded();
  auto first = sr_compute_picks_default(state, "t", kNow, fixed_random(0));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->landed_slot, "s1");
  SrGuardRecord& r = slot(state, "t", &SrPreset::guard);
  EXPECT_TRUE(r.spun_this_match);
  EXPECT_EQ(r.last_pick_stamp, kNow);
  // Not spun yet: the same pick, however late.
  EXPECT_EQ(sr_compute_picks_default(state, "t", kNow + 100'000, fixed_random(kMaxRandom))->issued_ms, kNow);

  r.pick->result_seen = true;
  r.result_reported_at = kNow + 1000;
  auto again = sr_compute_picks_default(state, "t", kNow + 1000 + 29'999, fixed_random(kMaxRandom));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->landed_slot, "s1");
  EXPECT_EQ(again->issued_ms, kNow);
  EXPECT_EQ(r.result_reported_at, kNow + 1000);

  auto fresh = sr_compute_picks_default(state, "t", kNow + 1000 + 30'000, fixed_random(kMaxRandom));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->landed_slot, "s2");
  EXPECT_EQ(fresh->issued_ms, kNow + 31'000);
  EXPECT_EQ(r.result_reported_at, 0u);
  EXPECT_FALSE(r.pick->result_seen);
  EXPECT_EQ(r.last_pick_stamp, kNow + 31'000);

  // Without the guard the pick goes.
  slot(state, "t", &SrPreset::excluded) = true;
  EXPECT_FALSE(sr_compute_picks_default(state, "t", kNow, fixed_random(0)));
  EXPECT_FALSE(r.pick);
}

TEST(SpinRoyalePicks, ALoggedPickIsServedOnceForItsWheel) {
  SpinRoyaleState state = guarded();
  Pick planned;
  planned.landed_user = "u2";
  planned.landed_slot = "gone";  // resolves to u2's slice on this wheel
  planned.issued_ms = 5;
  sr_log_issued_pick(state, "t", sr_slice_counts_by_user(J(kIdleSync)), planned, false);
  auto pick = sr_compute_picks_default(state, "t", kNow, fixed_random(0));
  ASSERT_TRUE(pick);
  EXPECT_EQ(pick->landed_slot, "s2");
  EXPECT_EQ(pick->issued_ms, kNow);
  ASSERT_EQ(slot(state, "t", &SrPreset::pick_log).size(), 1u);
  EXPECT_TRUE(slot(state, "t", &SrPreset::pick_log)[0].served);

  // A planned pick whose player has left the wheel gives way to a draw.
  SpinRoyaleState other = guarded();
  planned.landed_user = "u9";
  sr_log_issued_pick(other, "t", sr_slice_counts_by_user(J(kIdleSync)), planned, false);
  EXPECT_EQ(pick_text(sr_compute_picks_default(other, "t", kNow, fixed_random(0))), "s1");

  // Unserved plans for a fuller wheel that is not this one are dropped.
  SpinRoyaleState third = guarded();
  sr_log_issued_pick(third, "t", {{"u1", 1}, {"u2", 1}, {"u3", 1}}, planned, false);
  sr_log_issued_pick(third, "t", {{"u1", 1}}, planned, false);
  sr_compute_picks_default(third, "t", kNow, fixed_random(0));
  std::vector<std::size_t> sizes;
  for (const auto& rec : slot(third, "t", &SrPreset::pick_log)) sizes.push_back(rec.slice_counts.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 2}));
}

TEST(SpinRoyalePicks, ThePickLogKeepsSixteenRecords) {
  auto counts = [](int i) { return SrSliceCounts{{"u" + std::to_string(i), 1}}; };
  auto first_users = [](const std::vector<PickLogRecord>& log) {
    std::vector<std::string> users;
    for (const auto& rec : log) users.push_back(rec.slice_counts[0].first);
    return users;
  };
  SpinRoyaleState state;
  for (int i = 0; i < 18; ++i) sr_log_issued_pick(state, "t", counts(i), Pick{}, false);
  ASSERT_EQ(slot(state, "t", &SrPreset::pick_log).size(), kSrPickLogLength);  // none served: the oldest go
  EXPECT_EQ(first_users(slot(state, "t", &SrPreset::pick_log)).front(), "u2");

  slot(state, "t", &SrPreset::pick_log)[5].served = true;  // u7
  sr_log_issued_pick(state, "t", counts(18), Pick{}, false);
  auto users = first_users(slot(state, "t", &SrPreset::pick_log));
  EXPECT_EQ(users.size(), kSrPickLogLength);
  EXPECT_EQ(users.front(), "u2");
  EXPECT_EQ(std::count(users.begin(), users.end(), "u7"), 0);

  sr_log_issued_pick(state, "t", counts(3), Pick{}, true);  // same counts: replaced, moved to the end
  users = first_users(slot(state, "t", &SrPreset::pick_log));
  EXPECT_EQ(users.back(), "u3");
  EXPECT_EQ(std::count(users.begin(), users.end(), "u3"), 1);
}

TEST(SpinRoyalePicks, EverySpinRequestOutcome) {
  const char* synced = R"({"timestamp":1000,"players":[{"id":"s1","userId":"u1"},{"id":"s2","userId":"u2"}]})";
  struct Case {
    const char* name;
    bool guard;
    const char* sync;  // nullptr: none
    SrSpinRequest request;
    Kind kind;
    const char* landed;
    std::function<void(const SpinRoyaleState&, const SpinRequestOutcome&)> check;
  };
  auto record = [](const SpinRoyaleState& s) -> const SrGuardRecord& { return get(s, "t", &SrPreset::guard); };
  const Case cases[] = {
      {"guard off", false, synced, {}, Kind::NoGuard, "none", nullptr},
      {"a pick, sent to the page", true, synced, {.requested_at = 7, .requester = "sock"}, Kind::Pick, "s1",
       [&](const SpinRoyaleState& s, const SpinRequestOutcome&) {
         ASSERT_TRUE(record(s).sent_to);
         EXPECT_EQ(record(s).sent_to->slot, "s1");
         EXPECT_EQ(record(s).sent_to->requested_at, 7u);
         EXPECT_EQ(record(s).sent_to->sent_at, kNow);
         EXPECT_FALSE(record(s).sent_to->missing_slot);
         EXPECT_EQ(history_reasons(s, "t"), std::vector<std::string>{"spin"});
       }},
      {"the overlay's own request keeps no sent-to note", true, synced, {}, Kind::Pick, "s1",
       [&](const SpinRoyaleState& s, const SpinRequestOutcome&) { EXPECT_FALSE(record(s).sent_to); }},
      {"missing slot still on the newer wheel", true, synced,
       {.sync_time_given = true, .page_sync_time = 1000, .requester = "sock", .missing_slot = "s1"}, Kind::Reject,
       "none",
       [&](const SpinRoyaleState& s, const SpinRequestOutcome& out) {
         EXPECT_EQ(out.rejection, "picks_ignored: s1 called missing but still listed");
         EXPECT_EQ(record(s).stale_reports, 1u);
         EXPECT_EQ(record(s).rejection, out.rejection);
       }},
      {"missing slot gone from the newer wheel", true, synced,
       {.sync_time_given = true, .page_sync_time = 999, .requester = "sock", .missing_slot = "s9"}, Kind::Pick, "s1",
       [&](const SpinRoyaleState& s, const SpinRequestOutcome&) { EXPECT_TRUE(record(s).sent_to->missing_slot); }},
      {"page newer, may retry", true, synced,
       {.requested_at = 3, .sync_time_given = true, .page_sync_time = 1001, .requester = "sock", .missing_slot = "s2",
        .may_retry = true},
       Kind::Retry, "none",
       [&](const SpinRoyaleState& s, const SpinRequestOutcome&) {
         EXPECT_TRUE(record(s).awaiting_newer_sync);
         ASSERT_TRUE(record(s).retry_note);
         EXPECT_EQ(record(s).retry_note->missing_slot, "s2");
         EXPECT_EQ(record(s).retry_note->page_sync_time, 1001u);
         EXPECT_EQ(record(s).retry_note->requested_at, 3u);
       }},
      {"an empty missing slot is no report", true, synced,
       {.sync_time_given = true, .page_sync_time = 1000, .requester = "sock", .missing_slot = ""}, Kind::Pick, "s1",
       [&](const SpinRoyaleState& s, const SpinRequestOutcome&) {
         ASSERT_TRUE(record(s).sent_to);
         EXPECT_FALSE(record(s).sent_to->missing_slot);
       }},
      // With no wheel kept, any sync the page has is newer than the service's.
      {"no sync kept, page synced at 1 ms, may retry", true, nullptr,
       {.sync_time_given = true, .page_sync_time = 1, .requester = "sock", .missing_slot = "s1", .may_retry = true},
       Kind::Retry, "none", nullptr},
      // Without a retry the page's missing slot is left out of the draw.
      {"page newer, no retry", true, synced,
       {.sync_time_given = true, .page_sync_time = 1001, .requester = "sock", .missing_slot = "s1"}, Kind::Pick, "s2",
       nullptr},
      {"no sync: nothing", true, nullptr, {.players_given = true, .page_player_count = 2}, Kind::NoPick, "none",
       nullptr},
      {"page has more players, may retry", true, nullptr,
       {.requested_at = 4, .players_given = true, .page_player_count = 2, .requester = "sock", .may_retry = true},
       Kind::Retry, "none",
       [&](const SpinRoyaleState& s, const SpinRequestOutcome&) {
         EXPECT_TRUE(record(s).awaiting_newer_sync);
         ASSERT_TRUE(record(s).retry_note);
         EXPECT_EQ(record(s).retry_note->requester, "sock");
         EXPECT_EQ(record(s).retry_note->requested_at, 4u);
         EXPECT_FALSE(record(s).retry_note->missing_slot);
         EXPECT_EQ(record(s).retry_note->page_sync_time, 0u);
       }},
      {"one player on the page, none synced", true, nullptr,
       {.players_given = true, .page_player_count = 1, .may_retry = true}, Kind::Retry, "none", nullptr},
      {"an empty wheel on both sides", true, R"({"players":[]})",
       {.players_given = true, .page_player_count = 0, .may_retry = true}, Kind::NoPick, "none",
       [&](const SpinRoyaleState& s, const SpinRequestOutcome&) { EXPECT_FALSE(record(s).retry_note); }},
      {"as many players: a pick", true, R"({"players":[{"id":"s1","userId":"u1"}],"gameState":{}})",
       {.players_given = true, .page_player_count = 1, .may_retry = true},
       Kind::Pick, "s1", nullptr},
  };
  for (const Case& c : cases) {
    SpinRoyaleState state;
    state.guard_on = c.guard;
    if (c.sync) slot(state, "t", &SrPreset::player_sync) = J(c.sync);
    SpinRequestOutcome out = sr_build_spin_request(state, "t", kNow, c.request, fixed_random(0));
    EXPECT_EQ(out.kind, c.kind) << c.name;
    EXPECT_EQ(pick_text(out.pick), c.landed) << c.name;
    if (c.check) c.check(state, out);
  }

  // A pick whose result was just reported goes back unchanged, with no new sent-to note.
  SpinRoyaleState state = guarded(synced);
  sr_build_spin_request(state, "t", kNow, {.requester = "a"}, fixed_random(0));
  SrGuardRecord& r = slot(state, "t", &SrPreset::guard);
  r.pick->result_seen = true;
  r.result_reported_at = kNow + 10;
  auto out = sr_build_spin_request(state, "t", kNow + 20, {.requester = "b"}, fixed_random(kMaxRandom));
  EXPECT_EQ(pick_text(out.pick), "s1");
  EXPECT_EQ(r.sent_to->requester, "a");
  EXPECT_EQ(history_reasons(state, "t").size(), 1u);
  // An earlier rejection stays the round's.
  r.rejection = "earlier";
  out = sr_build_spin_request(state, "t", kNow, {.sync_time_given = true, .page_sync_time = 0, .missing_slot = "s2"});
  EXPECT_EQ(out.kind, Kind::Reject);
  EXPECT_EQ(r.rejection, "earlier");
  EXPECT_FALSE(r.pick);
  EXPECT_FALSE(r.sent_to);  // the rejected pick was sent nowhere
}

constexpr const char* kThreeSlices =
    R"({"timestamp":1000,"players":[{"id":"s1","userId":"u1"},{"id":"s2","userId":"u2"},{"id":"s3","userId":"u3"}]})";
// A draw at the middle of the wheel: s2 of three slices, s3 of the two left once s2 is cut.
const SrRandom kMiddle = fixed_random(unit_value(0.5));

// The elimination pick on s1 that also cut s2, its result seen by the page.
Pick shown_elimination(const char* landed = "s1") {
  Pick p;
  p.landed_user = "u1";
  p.landed_slot = landed;
  p.extras = {{"u2", "s2"}};
  p.elimination = true;
  p.result_seen = true;
  return p;
}

TEST(SpinRoyalePicks, AFreshDrawAfterAShownEliminationLeavesItsCutSlicesOut) {
  struct Case {
    const char* name;
    bool elimination;
    std::uint64_t reported_at;
    const char* drawn;
  };
  const Case cases[] = {
      {"result seen, never reported", true, 0, "s3"},
      {"result reported 30,000 ms ago", true, kNow - 30'000, "s3"},
      {"result reported 29,999 ms ago: the same pick again", true, kNow - 29'999, "s1+s2"},
      {"not an elimination: nothing is cut", false, 0, "s2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpinRoyaleState state = guarded(kThreeSlices);
    SrGuardRecord& r = sr_guard_record(state, "t");
    r.pick = shown_elimination();
    r.pick->elimination = c.elimination;
    r.result_reported_at = c.reported_at;
    EXPECT_EQ(pick_text(sr_compute_picks_default(state, "t", kNow, kMiddle)), c.drawn);
  }
}

// The page says the pick's slice is gone: that pick is over, and the request
// draws afresh on the whole wheel (recording the spin) instead of cutting the
// old pick's extras as a shown result would.
TEST(SpinRoyalePicks, ASpinRequestDropsThePickOnTheReportedMissingSlot) {
  struct Case {
    const char* name;
    const char* picked;  // the landed slot of the pick held
    SrSpinRequest request;
    const char* drawn;
    std::vector<std::string> history;
  };
  const Case cases[] = {
      {"the service's wheel as new as the page's", "gone",
       {.sync_time_given = true, .page_sync_time = 1000, .requester = "sock", .missing_slot = "gone"}, "s2",
       {"spin"}},
      {"no sync time from the page", "gone", {.requester = "sock", .missing_slot = "gone"}, "s2", {"spin"}},
      {"another slot reported missing", "s1",
       {.sync_time_given = true, .page_sync_time = 1000, .requester = "sock", .missing_slot = "gone"}, "s3", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpinRoyaleState state = guarded(kThreeSlices);
    sr_guard_record(state, "t").pick = shown_elimination(c.picked);
    SpinRequestOutcome out = sr_build_spin_request(state, "t", kNow, c.request, kMiddle);
    EXPECT_EQ(out.kind, Kind::Pick);
    EXPECT_EQ(pick_text(out.pick), c.drawn);
    EXPECT_EQ(history_reasons(state, "t"), c.history);
    const SrGuardRecord& r = *sr_find_guard(state, "t");
    ASSERT_TRUE(r.sent_to);
    EXPECT_TRUE(r.sent_to->missing_slot);
  }
}

// A pick the page has not spun yet stands while its slice is on the wheel.
// Once the slice has left, the pick goes and another is drawn; once the
// wheel has no slice at all, nothing is drawn, logged or marked changed, and
// the last pick drawn is still the one the guard remembers.
TEST(SpinRoyalePicks, AnUnspunPickStandsOnlyWhileItsSliceIsOnTheWheel) {
  struct Case {
    const char* name;
    const char* next_sync;
    const char* drawn;
    std::size_t logged;
    bool dirty;
  };
  const Case cases[] = {
      {"its slice is still there", kThreeSlices, "s1", 1, false},
      {"its slice has left", R"({"players":[{"id":"s2","userId":"u2"},{"id":"s3","userId":"u3"}],"gameState":{}})",
       "s3", 2, true},
      {"the wheel is empty", kIdleEmptySync, "none", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpinRoyaleState state = guarded(kThreeSlices);
    ASSERT_EQ(pick_text(sr_compute_picks_default(state, "t", kNow, fixed_random(0))), "s1");
    sr_accept_player_sync(state, "t", J(c.next_sync), kNow + 10);
    state.dirty = false;
    EXPECT_EQ(pick_text(sr_compute_picks_default(state, "t", kNow + 20, kMiddle)), c.drawn);
    const SrGuardRecord& r = *sr_find_guard(state, "t");
    EXPECT_EQ(pick_text(r.pick), c.drawn);
    EXPECT_EQ(pick_text(r.last_pick), std::string(c.drawn) == "none" ? "s1" : c.drawn);
    EXPECT_EQ(logged_picks(state, "t"), c.logged);
    EXPECT_EQ(state.dirty, c.dirty);
  }
}

// Unserved plans for a wheel at least as full as this one, other than this
// one, can never be served again and go; those for a smaller wheel stay.
TEST(SpinRoyalePicks, PlansForAWheelAsFullAsThisOneGo) {
  SpinRoyaleState state = guarded();  // u1 and u2, one slice each
  Pick planned;
  planned.landed_user = "u1";
  planned.landed_slot = "s1";
  sr_log_issued_pick(state, "t", {{"u1", 2}}, planned, false);  // as many slices, not this wheel
  sr_log_issued_pick(state, "t", {{"u1", 1}}, planned, false);  // a smaller wheel
  sr_compute_picks_default(state, "t", kNow, fixed_random(0));
  EXPECT_EQ(logged_picks(state, "t"), 2u);  // the smaller wheel's plan and the new draw
}

// Each draw's stamp is above the last one, in the same millisecond and after
// the clock stepped back; a draw starts the spin's marks afresh.
TEST(SpinRoyalePicks, ADrawStampsThePickAndResetsTheSpinsMarks) {
  SpinRoyaleState state = guarded();
  SrGuardRecord& r = sr_guard_record(state, "t");
  const std::uint64_t times[] = {kNow, kNow, kNow - 5'000, kNow + 10'000};
  const std::uint64_t stamps[] = {kNow, kNow + 1, kNow + 2, kNow + 10'000};
  for (std::size_t i = 0; i < 4; ++i) {
    r.pick.reset();
    r.last_pick.reset();
    r.rules_changed = true;
    r.after_result = true;
    r.instant_winner = "u2";
    r.spun_this_match = false;
    state.dirty = false;
    auto pick = sr_compute_picks_default(state, "t", times[i], fixed_random(0));
    ASSERT_TRUE(pick);
    EXPECT_EQ(r.last_pick_stamp, stamps[i]) << i;
    EXPECT_EQ(pick_text(r.pick), pick_text(pick));
    EXPECT_EQ(pick_text(r.last_pick), pick_text(pick));
    EXPECT_FALSE(r.rules_changed || r.after_result || r.instant_winner);
    EXPECT_TRUE(r.spun_this_match);
    EXPECT_TRUE(state.dirty);
  }
}

TEST(SpinRoyaleGuardRound, RemovalNotesAndInstantWins) {
  SpinRoyaleState state;
  sr_guard_note_removal(state, "t", "User", std::nullopt, kNow);
  sr_guard_note_removal(state, "t", std::nullopt, "s1", kNow + 30'000);
  sr_guard_note_removal(state, "t", std::nullopt, "s2", kNow + 30'001);  // the first note is 30,001 ms old now
  const auto& notes = slot(state, "t", &SrPreset::guard).removal_notes;
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].slot, "s1");
  sr_guard_note_removal(state, "t", "MixedCase", std::nullopt, kNow + 30'001);
  EXPECT_EQ(notes.back().user, "MixedCase");  // ids as given

  SrGuardRecord r;
  r.instant_history = {{100, 50}, {200, 0}, {300, 20}};
  r.credits["a"].gifts = {{150, 49}};  // under 50
  r.credits["b"].gifts = {{150, 49}, {250, 1000}};  // no threshold at 250
  r.credits["c"].gifts = {{99, 1000}, {300, 20}};  // nothing in force at 99; 20 at 300
  r.credits["d"].gifts = {{100, 50}};
  EXPECT_FALSE(sr_instant_win_backed(r, "a"));
  EXPECT_FALSE(sr_instant_win_backed(r, "b"));
  EXPECT_TRUE(sr_instant_win_backed(r, "c"));
  EXPECT_TRUE(sr_instant_win_backed(r, "d"));
  EXPECT_FALSE(sr_instant_win_backed(r, "nobody"));
}

}  // namespace
}  // namespace cv
