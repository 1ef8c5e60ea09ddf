/*
 * Checks which wheels enter a preset's history, what is stored with them and how the list survives
 * saving and loading. sr_history_record is called directly for the rules on repeated and empty
 * wheels, the figures, the ids and the limit of ten. Other tests reach the history through the
 * preset's stored sync or through an accepted sync after a round end mark. Only the last test
 * reads the saved file back, from a temporary directory.
 */
#include "games/spin_royale/history.h"

#include <gtest/gtest.h>

#include "saved_at_once.h"
#include "spin_royale_support.h"
#include "store/store.h"
#include "temp_state_dir.h"

namespace cv {
namespace {

using namespace sr_test;

// The steps share one state and are compared with what earlier steps recorded, so their order
// matters.
TEST(SpinRoyaleHistory, SameWheelIsRecordedOnceWhateverTheKeyOrder) {
  SpinRoyaleState state;
  struct Step {
    const char* doc;
    bool recorded;
  };
  // What counts as the wheel shows in the refused steps: name, timestamp and hydrated make no
  // difference, "5" equals 5, and a queued viewer with null coins equals one with no coins given.
  // Changed coins, accumulator values or queue entries make a new wheel.
  const Step steps[] = {
      {R"({"players":[{"id":"s1","userId":"u1","coins":5,"name":"A"}],"coinAccumulator":{"x":1,"y":2},"timestamp":1})", true},
      // Other keys, other member order, the same wheel.
      {R"({"timestamp":2,"coinAccumulator":{"y":2,"x":1},"players":[{"name":"B","coins":"5","userId":"u1","id":"s1"}],"hydrated":true})", false},
      {R"({"players":[{"id":"s1","userId":"u1","coins":6}],"coinAccumulator":{"x":1,"y":2}})", true},
      {R"({"players":[{"id":"s1","userId":"u1","coins":6}],"coinAccumulator":{"x":1,"y":3}})", true},
      {R"({"players":[{"id":"s1","userId":"u1","coins":6}],"coinAccumulator":{"x":1,"y":3},"pendingQueue":[{"uniqueId":"q"}]})", true},
      {R"({"players":[{"id":"s1","userId":"u1","coins":6}],"coinAccumulator":{"y":3,"x":1},"pendingQueue":[{"uniqueId":"q","coins":null}]})", false},
  };
  std::size_t expected = 0;
  for (const Step& s : steps) {
    EXPECT_EQ(sr_history_record(state, "p", "spin", J(s.doc), kNow), s.recorded) << s.doc;
    if (s.recorded) ++expected;
    // Also checked after a refused step, so a wheel that was reported as refused but stored anyway
    // would be noticed.
    EXPECT_EQ(slot(state, "p", &SrPreset::history).size(), expected);
  }
  EXPECT_TRUE(sr_same_json(J(R"({"a":[{"b":1,"c":2}],"d":null})"), J(R"({"d":null,"a":[{"c":2,"b":1}]})")));
  // Member order is ignored, but the order in a list is part of the value.
  EXPECT_FALSE(sr_same_json(J(R"({"a":[1,2]})"), J(R"({"a":[2,1]})")));
  EXPECT_FALSE(sr_same_json(J(R"({"a":1})"), J(R"({"a":1,"b":1})")));
}

// The wheel comparison without fingerprints built says what comparing the
// fingerprints says, for every pair of documents of every shape.
TEST(SpinRoyaleHistory, SameWheelAgreesWithTheFingerprints) {
  // Mixes well-formed wheels with wrong types, missing members and documents that are no objects.
  // Add new shapes here when the comparison changes: the 21 documents make 441 pairs.
  const char* docs[] = {
      R"({"players":[{"id":"s1","userId":"u1","coins":5}]})",
      R"({"players":[{"id":"s1","userId":"u1","coins":"5"}],"timestamp":3})",
      R"({"players":[{"id":"s1","userId":"u1","coins":5.0,"name":"A"}],"coinAccumulator":0})",
      R"({"players":[{"id":"s1","coins":5}]})",
      R"({"players":[{"id":"s1","userId":null,"coins":5}]})",
      R"({"players":[{"id":{"a":1,"b":2},"userId":"u1","coins":5}]})",
      R"({"players":[{"id":{"b":2,"a":1},"userId":"u1","coins":5}]})",
      R"({"players":[7,"x",null]})",
      R"({"players":[{},{},{}]})",
      R"({"players":{"id":"s1"}})",
      R"({"players":[]})",
      R"({})",
      R"({"coinAccumulator":{}})",
      R"({"coinAccumulator":{"u1":2}})",
      R"({"coinAccumulator":[]})",
      R"({"coinAccumulator":""})",
      R"({"pendingQueue":[{"uniqueId":"q","coins":2}]})",
      R"({"pendingQueue":[{"uniqueId":"q","coins":"2"}],"players":"none"})",
      R"({"pendingQueue":{"uniqueId":"q"}})",
      R"([1,2])",
      R"("text")",
  };
  for (const char* a : docs) {
    // Runs over the full list again, so each document also meets itself and each pair is tried
    // both ways round, which would show a comparison that depends on the side.
    for (const char* b : docs) {
      EXPECT_EQ(sr_same_wheel(J(a), J(b)), sr_same_json(sr_history_fingerprint(J(a)), sr_history_fingerprint(J(b))))
          << a << " / " << b;
    }
  }
}

TEST(SpinRoyaleHistory, EmptinessDependsOnTheReason) {
  struct Case {
    const char* doc;
    const char* reason;
    bool recorded;
  };
  // A queue or an accumulator alone is enough for "manual", while "reset" refuses a wheel that has
  // just a queue. One player entry, even an empty object, is enough for "reset" and "result".
  // Documents that are no objects are refused.
  const Case cases[] = {
      {R"({"players":[],"pendingQueue":[{"uniqueId":"q"}]})", "manual", true},
      {R"({"players":[],"pendingQueue":[{"uniqueId":"q"}]})", "reset", false},
      {R"({"players":[],"coinAccumulator":{"a":"2"}})", "manual", true},
      {R"({"players":[]})", "manual", false},
      {R"({"players":[{}]})", "reset", true},
      {R"({"players":[{}]})", "result", true},
      {R"([{"players":[{}]}])", "manual", false},
      {R"("text")", "spin", false},
  };
  for (const Case& c : cases) {
    // A new state per row, so no row can be refused for repeating the wheel of an earlier one.
    SpinRoyaleState state;
    EXPECT_EQ(sr_history_record(state, "p", c.reason, J(c.doc), kNow), c.recorded) << c.reason << " " << c.doc;
  }
  SpinRoyaleState state;
  // hydrated and restoredFromHistory are left out of the stored snapshot, while an unknown member
  // such as k is kept.
  sr_history_record(state, "p", "manual", J(R"({"players":[{}],"hydrated":true,"restoredFromHistory":1,"k":2})"), kNow);
  EXPECT_EQ(slot(state, "p", &SrPreset::history)[0].snapshot, J(R"({"players":[{}],"k":2})"));
}

TEST(SpinRoyaleHistory, PlayersEntriesAndCoins) {
  struct Case {
    const char* doc;
    std::uint64_t players, entries;
    double coins;
  };
  // A viewer's slices are not added up. In the first row a counts with 9.5, the larger of its two,
  // and b with 1: 10.5, stored as 10. In the second row a counts with the accumulator's 40 instead
  // of 5, n keeps its 2 against -1, and z is not on the wheel: 42. In the last row userId 0 gives
  // way to the name, so both slices belong to x.
  const Case cases[] = {
      {R"({"players":[{"userId":"a","coins":5},{"userId":"a","coins":"9.5"},{"userId":"b","coins":1}]})", 2, 3, 10},
      {R"({"players":[{"userId":"a","coins":5},{"name":"n","coins":2}],"coinAccumulator":{"a":40,"n":"-1","z":9}})", 2, 2, 42},
      {R"({"players":[{"userId":"a","coins":5},{"userId":"a","coins":"x"}]})", 1, 2, 0},  // NaN sum
      {R"({"players":[{"userId":"a","coins":"1e400"},{"userId":"b","coins":3}]})", 2, 2, 3},
      {R"({"players":[{"userId":"a","coins":1e308},{"userId":"b","coins":1e308}]})", 2, 2, 0},  // sum overflows
      {R"({"players":[{"userId":"a","coins":-7}]})", 1, 1, 0},
      {R"({"players":[{"userId":0,"name":"x","coins":1},{"name":"x","coins":2}]})", 1, 2, 2},
  };
  for (const Case& c : cases) {
    SpinRoyaleState state;
    // ASSERT, because the next line takes the first entry of the list.
    ASSERT_TRUE(sr_history_record(state, "p", "spin", J(c.doc), kNow)) << c.doc;
    const SrHistoryEntry& e = slot(state, "p", &SrPreset::history)[0];
    EXPECT_EQ(e.players, c.players) << c.doc;
    EXPECT_EQ(e.entries, c.entries) << c.doc;
    EXPECT_EQ(e.coins, c.coins) << c.doc;
    EXPECT_EQ(e.at, kNow);
  }
}

TEST(SpinRoyaleHistory, TenNewestEntriesWithCountedIds) {
  // The time is padded to 13 digits and the counter to 6, so ids of present-day times sort as text
  // in order of time. A longer time is written in full, not cut.
  EXPECT_EQ(sr_history_id(1'700'000'000'000, 7), "1700000000000-000007");
  EXPECT_EQ(sr_history_id(5, 1), "0000000000005-000001");
  EXPECT_EQ(sr_history_id(18'446'744'073'709'551'615u, 999'999), "18446744073709551615-999999");

  SpinRoyaleState state;
  for (int i = 1; i <= 11; ++i) {
    Json doc = J(R"({"players":[{"userId":"a"}]})");
    // A different amount each time, otherwise the wheel would be refused as a repeat.
    doc["players"][0]["coins"] = i;
    ASSERT_TRUE(sr_history_record(state, "p", "spin", doc, kNow + i));
  }
  const auto& list = slot(state, "p", &SrPreset::history);
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(list.front().id, "1700000000011-000011");
  EXPECT_EQ(list.back().id, "1700000000002-000002");  // the first one was pushed out
  // The counter follows the records made, not the entries kept.
  EXPECT_EQ(state.history_seq, 11u);

  // The last six-digit number: the next record starts again at 000000 and the id keeps its width.
  state.history_seq = 999'999;
  // Its time of 5 is far older than the other entries, yet it goes to the front: a new record is
  // placed by when it is made, not by its time.
  sr_history_record(state, "p", "spin", J(R"({"players":[{"userId":"z"}]})"), 5);
  EXPECT_EQ(slot(state, "p", &SrPreset::history).front().id, "0000000000005-000000");
  EXPECT_TRUE(state.history_dirty);  // persistence off: nothing written
  EXPECT_EQ(state.history_saved_at, 5u);
}

// One obstacle is removed at a time, so the last call, with a stored sync, no hold and a preset
// name, is the first that records anything.
TEST(SpinRoyaleHistory, RecordCurrentSkipsHeldAndMissingWheels) {
  SpinRoyaleState state;
  sr_history_record_current(state, "p", "spin", kNow);  // no sync
  slot(state, "p", &SrPreset::player_sync) = J(kIdleSync);
  slot(state, "p", &SrPreset::guard).holding = true;
  sr_history_record_current(state, "p", "spin", kNow);
  EXPECT_TRUE(none(state, &SrPreset::history));
  slot(state, "p", &SrPreset::guard).holding = false;
  sr_history_record_current(state, "", "spin", kNow);
  EXPECT_TRUE(none(state, &SrPreset::history));
  sr_history_record_current(state, "p", "spin", kNow);
  EXPECT_EQ(history_reasons(state, "p"), std::vector<std::string>{"spin"});
}

TEST(SpinRoyaleHistory, ARoundEndMarkYieldsOneResultEntry) {
  struct Case {
    std::uint64_t age;
    std::vector<std::string> history;
  };
  // The mark counts up to and including 10,000 ms; at 10,001 ms the accepted sync makes no result
  // entry.
  const Case cases[] = {{0, {"result"}}, {10'000, {"result"}}, {10'001, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age);
    SpinRoyaleState state;
    sr_set_round_marker(state, "p", kNow - c.age);
    sr_accept_player_sync(state, "p", J(kIdleSync), kNow);
    EXPECT_EQ(history_reasons(state, "p"), c.history);
    // The mark is used up by the first accepted sync even when it was too old to give an entry.
    EXPECT_FALSE(has(state, "p", &SrPreset::round_ended_at));
    // A later, different wheel is no second result of the same round end.
    sr_accept_player_sync(state, "p", J(kRunningSync), kNow + 1);
    EXPECT_EQ(history_reasons(state, "p"), c.history);
  }
  SpinRoyaleState state;
  // An empty preset name must not leave a mark behind.
  sr_set_round_marker(state, "", kNow);
  EXPECT_TRUE(none(state, &SrPreset::round_ended_at));
}

TEST(SpinRoyaleSync, AcceptingAnEmptySyncKeepsTheLastRoster) {
  SpinRoyaleState state;
  // Set beforehand to show that accepting a sync clears it.
  slot(state, "p", &SrPreset::pause_state) = true;
  sr_accept_player_sync(state, "p", J(kIdleSync), kNow);
  sr_accept_player_sync(state, "p", J(kIdleEmptySync), kNow);
  sr_accept_player_sync(state, "p", J(R"({"players":"none"})"), kNow);
  // Neither the empty list nor the text in place of a list replaces the last roster, while
  // player_sync itself does follow the newest document.
  EXPECT_EQ(slot(state, "p", &SrPreset::player_sync_prev), J(kIdleSync));
  EXPECT_EQ(slot(state, "p", &SrPreset::player_sync), J(R"({"players":"none"})"));
  EXPECT_TRUE(has(state, "p", &SrPreset::tracked));
  EXPECT_FALSE(has(state, "p", &SrPreset::pause_state));
  EXPECT_TRUE(state.dirty);
}

TEST(SpinRoyaleHistory, SavedAndRestoredNewestFirst) {
  testing_support::TempStateDir dir;
  // Unlike the default-made states above, this one writes its history, so the temporary directory
  // has to be set up first and outlive it.
  SpinRoyaleState state = sr_new_state(kNow);
  sr_history_record(state, "p", "spin", J(R"({"players":[{"userId":"a","coins":1}]})"), kNow);
  // Carries out the saves still pending. The second call further down is what gets the later
  // record into the file.
  testing_support::save_left_saves(state);
  sr_history_record(state, "p", "reset", J(R"({"players":[{"userId":"a","coins":2}]})"), kNow + 1);
  testing_support::save_left_saves(state);
  EXPECT_FALSE(state.history_dirty);
  auto loaded = load_snapshot<SrHistoryFile>(kSpinRoyaleHistoryStore);
  // Everything below works on the loaded value, so a failed load has to end the test here.
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->saved_at, kNow + 1);

  // Twelve entries out of order in the file: the ten highest ids, newest first.
  for (int i = 0; i < 10; ++i) {
    // These are older than the two saved entries and are appended in rising order, so a restore
    // that merely kept the file's order would fail.
    SrHistoryEntry e;
    e.id = sr_history_id(kNow - 100 + i, i);
    loaded->rings["p"].push_back(e);
  }
  // Naming the key creates an empty ring; restoring must not turn it into a history for that
  // preset.
  loaded->rings["empty"];
  SpinRoyaleState restored = sr_new_state(kNow + 5);
  sr_restore_history(restored, loaded);
  ASSERT_EQ(slot(restored, "p", &SrPreset::history).size(), 10u);
  EXPECT_EQ(slot(restored, "p", &SrPreset::history)[0].id, slot(state, "p", &SrPreset::history)[0].id);
  EXPECT_EQ(slot(restored, "p", &SrPreset::history)[0].snapshot, slot(state, "p", &SrPreset::history)[0].snapshot);
  EXPECT_EQ(slot(restored, "p", &SrPreset::history)[1].reason, "spin");
  // The two saved entries come first, then i = 9 down to 2. That makes ten, and i = 0 and 1 are
  // dropped.
  EXPECT_EQ(slot(restored, "p", &SrPreset::history)[9].id, sr_history_id(kNow - 100 + 2, 2));
  EXPECT_FALSE(has(restored, "empty", &SrPreset::history));
}

}  // namespace
}  // namespace cv
