// The collector over sequences of frames with an injected clock: naming,
// counting, the walk's limits, samples, snapshots and admission.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "atlas/limits.h"
#include "atlas_fixture.h"

namespace cv::atlas::test {
namespace {

using ::testing::ElementsAre;

// gtest builds a new fixture for each test, so every test starts with an empty collector, a
// stopwatch that stands still and sample ids counted from 1.
class AtlasCollectorTest : public AtlasFixture {};

Json chat(std::string key) { return frame("WebcastChatMessage", {{"common", {{"displayText", {{"key", key}}}}}}); }

TEST_F(AtlasCollectorTest, EmptyWindowHasNoReportAndAMarkerAloneHasOne) {
  EXPECT_FALSE(collector_.report_now(kT0));
  // The name is stored without its blanks and leading "@": the report below lists it as "host".
  collector_.set_creator(" @host ");
  collector_.conn_event("attach", kT0 + 5);
  Json r = report(kT0 + 10);
  EXPECT_EQ(r["windowStart"], kT0);  // the empty report started this window
  EXPECT_EQ(r["windowEnd"], kT0 + 10);
  EXPECT_EQ(r["creators"], parse(R"({"host":{"frames":{"!conn/attach":[1,0]}}})"));
  EXPECT_EQ(r["newTypes"], parse(R"([{"type":"!conn/attach","creator":"host","at":1700000000005}])"));
  EXPECT_EQ(r["walk"], parse(R"({"walked":0,"shedBudget":0,"shedRing":0,"unparsed":0,"cpuMs":0.0})"));
  EXPECT_FALSE(collector_.report_now(kT0 + 20));
}

// Frames are counted under the plain method name, or a "!" name when there is no usable one, while
// "types" holds only names with a derived part. In that part a run of digits becomes "#", so "x9y"
// gives "x#y" and "pm_mt_123" gives "pm_mt_#", but the numeric msgType 3 stays.
TEST_F(AtlasCollectorTest, DerivedNames) {
  collector_.set_creator("host");
  EXPECT_TRUE(observe(chat("chat.line"), kT0));
  Json barrage = frame("WebcastBarrageMessage", parse(R"({"msgType":3,"subType":"x9y","content":{"key":"pm_mt_123"}})"));
  EXPECT_TRUE(observe(barrage, kT0));
  observe(Json{{"type", "RoomStats"}, {"method", "Whatever"}, {"payload", nullptr}}, kT0);
  observe(Json{{"payload", Json::object()}}, kT0);
  observe(Json{{"method", "__live"}, {"type", "__live"}}, kT0);
  observe(Json{{"method", "Bad#Name"}}, kT0);
  Json r = report(kT0 + 1);
  EXPECT_EQ(r["creators"]["host"]["frames"],
            parse(R"({"!invalid":[1,0],"!studio/RoomStats":[1,0],"!studio/_":[1,0],"!studio/__live":[1,0],)"
                  R"("WebcastBarrageMessage":[1,0],"WebcastChatMessage":[1,0]})"));
  EXPECT_EQ(r["creators"]["host"]["types"],
            parse(R"({"WebcastBarrageMessage#3:x#y:pm_mt_#":1,"WebcastChatMessage#chat.line":1})"));
  std::vector<std::string> types;
  for (const Json& t : r["newTypes"]) types.push_back(t["type"]);
  // New types come in the order they were first seen, unlike the frames above, which are compared
  // as an object without regard to order.
  EXPECT_THAT(types, ElementsAre("WebcastChatMessage#chat.line", "WebcastBarrageMessage#3:x#y:pm_mt_#",
                                 "!studio/RoomStats", "!studio/_", "!studio/__live", "!invalid"));
}

TEST_F(AtlasCollectorTest, The49thDisplayKeyAndThe400thFrameName) {
  collector_.set_creator("host");
  // The keys differ in letters only ("kaa" for 0, "kab" for 26, "kwb" for 48), because digits
  // would fold to "#" and make them one type. The first 48 keep their names and the 49th becomes
  // "_other".
  for (int i = 0; i < 49; ++i) observe(chat("k" + std::string(1, static_cast<char>('a' + i % 26)) + std::string(1, static_cast<char>('a' + i / 26))), kT0);
  Json r = report(kT0 + 1);
  EXPECT_EQ(r["creators"]["host"]["types"].size(), 49u);
  EXPECT_EQ(r["creators"]["host"]["types"]["WebcastChatMessage#_other"], 1);

  // The report above began a new window, so the earlier chat name takes no place here: M0 to M398
  // get entries of their own, and M399 and M400 share "!overflow".
  for (int i = 0; i < 401; ++i) observe(frame("M" + std::to_string(i), nullptr), kT0 + 2);
  Json frames = report(kT0 + 3)["creators"]["host"]["frames"];
  EXPECT_EQ(frames.size(), 400u);
  EXPECT_EQ(frames["!overflow"], parse("[2,0]"));
}

TEST_F(AtlasCollectorTest, CreatorsBeyondTheLimitAndUnnamedOnes) {
  collector_.set_creator("bad\x01name");
  observe(frame("A", nullptr), kT0);
  collector_.set_creator("");
  observe(frame("A", nullptr), kT0);
  // "_unknown" already holds one of the 99 named places, taken by the control character and the
  // empty name. So c0 to c97 fill the rest, and c98 and c99 are counted together under "_other".
  for (int i = 0; i < 100; ++i) {
    collector_.set_creator("c" + std::to_string(i));
    observe(frame("A", nullptr), kT0);
  }
  Json creators = report(kT0 + 1)["creators"];
  EXPECT_EQ(creators["_unknown"]["frames"]["A"], parse("[2,0]"));
  EXPECT_EQ(creators.size(), 100u);  // 99 by name, then "_other"
  EXPECT_EQ(creators["_other"]["frames"]["A"], parse("[2,0]"));
}

// A path gives each key followed by a letter for its value's kind: "list/a.[]/o.i/n" is the number
// "i" in an object in the array "list". The all-digit key and the 16-digit hex key both fold to
// "#", so their children "a" and "b" end up under one node. Only the first 8 array elements are
// walked, which is why "late" at indexes 8 and 9 leaves no path.
TEST_F(AtlasCollectorTest, NewFieldsFoldKeysAndRespectTheWalkLimits) {
  Json payload = parse(R"({"123":{"a":1},"0123456789abcdef":{"b":2},"list":[)"
                       R"({"i":0},{"i":1},{"i":2},{"i":3},{"i":4},{"i":5},{"i":6},{"i":7},{"late":8},{"late":9}]})");
  Json deep = 1;
  for (int i = 0; i < 12; ++i) deep = Json{{"d", deep}};
  payload["deep"] = deep;
  observe(frame("T", payload), kT0);
  Json r = report(kT0 + 1);
  ASSERT_EQ(r["newFields"].size(), 1u);
  std::vector<std::string> paths = r["newFields"][0]["paths"];
  EXPECT_THAT(paths, ::testing::Contains("#/o"));
  EXPECT_THAT(paths, ::testing::Contains("#/o.a/n"));
  EXPECT_THAT(paths, ::testing::Contains("#/o.b/n"));
  EXPECT_THAT(paths, ::testing::Contains("list/a.[]/o.i/n"));
  EXPECT_THAT(paths, ::testing::Not(::testing::Contains("list/a.[]/o.late/n")));
  EXPECT_THAT(paths, ::testing::Contains("deep/o.d/o.d/o.d/o.d/o.d/o.d/o.d/o"));  // depth 8
  EXPECT_THAT(paths, ::testing::Not(::testing::Contains("deep/o.d/o.d/o.d/o.d/o.d/o.d/o.d/o.d/o")));
  // The candidate is the id of the sample offered in the same report, which ties the new paths to
  // a payload that shows them.
  EXPECT_EQ(r["newFields"][0]["candidate"], r["offers"][0]["id"]);
  EXPECT_EQ(r["offers"][0]["reason"], "new_type");

  // The same payload again: nothing new and, within a day, no sample.
  observe(frame("T", payload), kT0 + 2);
  // The frame count alone is enough for a report. In it "newFields" is present but empty, while
  // "offers" is left out altogether.
  Json again = report(kT0 + 3);
  EXPECT_TRUE(again["newFields"].empty());
  EXPECT_FALSE(again.contains("offers"));
}

TEST_F(AtlasCollectorTest, ChildrenBeyond256FoldAndTheTreeStopsGrowing) {
  Json wide = Json::object();
  // Digits between letters do not fold in field keys, so these are 300 distinct children: 256 get
  // nodes and the other 44 share "#".
  for (int i = 0; i < 300; ++i) wide["k" + std::to_string(i) + "x"] = i;
  observe(frame("W", Json{{"o", wide}}), kT0);
  std::vector<std::string> paths = report(kT0 + 1)["newFields"][0]["paths"];
  EXPECT_EQ(paths.size(), 1u + 256 + 1);  // o itself, 256 children and the folded "#"
  EXPECT_THAT(paths, ::testing::Contains("o/o.#/n"));

  // Six objects of 300 distinct keys each: the tree stops at 1500 nodes.
  Json many = Json::object();
  // Each part needs 1 + 256 nodes and stays just within the child limit, so nothing folds. Six of
  // them would take 1542 nodes, which only the limit on the whole tree cuts short.
  for (int j = 0; j < 6; ++j) {
    Json part = Json::object();
    for (int i = 0; i < 256; ++i) part["k" + std::to_string(i) + "x"] = i;
    many["p" + std::to_string(j)] = part;
  }
  observe(frame("Big", many), kT0 + 2);
  // 1000 paths a report; the rest stay pending for the next one.
  Json first = report(kT0 + 3)["newFields"];
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["paths"].size(), kNewFieldPathsPerReport);
  // No frame has come since the first report; the pending paths alone bring about this one. Once
  // they are handed out, the next call has nothing to report.
  Json second = report(kT0 + 4)["newFields"];
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0]["paths"].size(), kMaxTreeNodes - kNewFieldPathsPerReport);
  EXPECT_FALSE(collector_.report_now(kT0 + 5));
}

TEST_F(AtlasCollectorTest, SampleLimitsPerHourAndRefreshAfterADay) {
  // Each observation brings a new field: a sample each, 12 in an hour.
  for (int i = 0; i < 13; ++i) {
    // The 13 frames span 372 seconds, so they all fall within one hour's limit.
    observe(frame("T", Json{{"f" + std::to_string(i), 1}}), kT0 + 31'000 * static_cast<std::uint64_t>(i));
  }
  Json r = report(kT0 + 13 * 31'000);
  EXPECT_EQ(r["offers"].size(), 12u);
  // The 13th was refused, but the snapshot still moved on to it.
  collector_.apply_want(AtlasWish{{}, {"T"}, false});
  // The wish for "T" is met from the stored snapshot, without a new frame, and the sample comes
  // with its JSON rather than as an offer.
  Json refreshed = report(kT0 + 14 * 31'000);
  ASSERT_EQ(refreshed["samples"].size(), 1u);
  EXPECT_EQ(refreshed["samples"][0]["reason"], "refresh");
  EXPECT_EQ(refreshed["samples"][0]["at"], kT0 + 12 * 31'000);
  EXPECT_EQ(refreshed["samples"][0]["json"], parse(R"({"f12":1})"));

  // An hour on, the type samples again; a day on, an old field asks for a refresh.
  const std::uint64_t later = kT0 + 86'400'000 + 1;
  // "f0" was last seen in the first frame, a day and a millisecond ago. It is a known field, so
  // the reason is its age and not newness; this sample renews it, and the same frame 2 ms later
  // offers nothing.
  observe(frame("T", Json{{"f0", 1}}), later);
  Json day = report(later + 1);
  ASSERT_EQ(day["offers"].size(), 1u);
  EXPECT_EQ(day["offers"][0]["reason"], "refresh_field");
  EXPECT_EQ(day["offers"][0]["field"], "f0/n");
  observe(frame("T", Json{{"f0", 1}}), later + 2);
  EXPECT_FALSE(report(later + 3).contains("offers"));
}

TEST_F(AtlasCollectorTest, SixtySamplesAMinuteInAll) {
  // Distinct types get past the 50-frame bucket that holds back a repeated one, so the sample
  // limit is what stops T60. Of T0 to T59 the queue keeps T44 to T59, which puts T59 at index 15.
  for (int i = 0; i < 61; ++i) observe(frame("T" + std::to_string(i), Json{{"a", 1}}), kT0);
  // The sample queue keeps the last 16 of the 60 taken.
  Json r = report(kT0 + 1);
  ASSERT_EQ(r["offers"].size(), 16u);
  EXPECT_EQ(r["offers"][15]["type"], "T59");
  observe(frame("T61", Json{{"a", 1}}), kT0 + 60'000);
  EXPECT_EQ(report(kT0 + 60'001)["offers"][0]["type"], "T61");
}

TEST_F(AtlasCollectorTest, AdmissionBucketAndTimeBudget) {
  const Json f = frame("T", Json{{"a", 1}});
  int admitted = 0;
  for (int i = 0; i < 60; ++i) admitted += observe(f, kT0);
  EXPECT_EQ(admitted, 50);
  // 20 tokens a second: 100 ms gives two more.
  admitted = 0;
  for (int i = 0; i < 5; ++i) admitted += observe(f, kT0 + 100);
  EXPECT_EQ(admitted, 2);
  // 50 + 2 frames were walked, and 10 of the first 60 plus 3 of the next 5 were shed. The
  // stopwatch has not moved yet, so the bucket alone decided.
  Json r = report(kT0 + 200);
  EXPECT_EQ(r["walk"]["walked"], 52);
  EXPECT_EQ(r["walk"]["shedBudget"], 13);

  // 3 ms per observation: after 8 ms in a second, a type seen in that second
  // is shed; a type not yet seen still gets in once.
  step_ms_ = 3;
  // Ten seconds on, the bucket has refilled and only the time budget can shed. The third frame
  // still gets in because 6 ms are spent by then; it brings the total to 9 ms, past the 8, so the
  // fourth is refused.
  const std::uint64_t t = kT0 + 10'000;
  EXPECT_TRUE(observe(f, t));
  EXPECT_TRUE(observe(f, t + 1));
  EXPECT_TRUE(observe(f, t + 2));
  EXPECT_FALSE(observe(f, t + 3));
  EXPECT_TRUE(observe(frame("U", Json{{"a", 1}}), t + 4));
  EXPECT_FALSE(observe(frame("U", Json{{"a", 1}}), t + 5));
  EXPECT_TRUE(observe(f, t + 1000));  // a new second
  // The counters started again with the previous report: five admitted observations of 3 ms make
  // 15, and one "T" and one "U" were shed.
  Json budget = report(t + 1001);
  EXPECT_EQ(budget["walk"]["shedBudget"], 2);
  EXPECT_EQ(budget["walk"]["cpuMs"], 15.0);
}

TEST_F(AtlasCollectorTest, PausedFramesAreCountedButNotObserved) {
  collector_.apply_want(AtlasWish{{}, {}, true});
  EXPECT_FALSE(observe(frame("P", Json{{"a", 1}}), kT0));
  // No creator was set, so the count goes to "_unknown". The new type is held back rather than
  // lost, and the report after resuming names it.
  Json r = report(kT0 + 1);
  EXPECT_EQ(r["creators"]["_unknown"]["frames"]["P"], parse("[1,0]"));
  EXPECT_TRUE(r["newTypes"].empty());
  // A command without `pause` resumes; the type tracked meanwhile is reported.
  collector_.apply_want(AtlasWish{});
  EXPECT_TRUE(observe(frame("P", Json{{"a", 1}}), kT0 + 2));
  Json resumed = report(kT0 + 3);
  EXPECT_EQ(resumed["newTypes"][0]["type"], "P");
  // Only the frame after the pause was walked; the paused one adds nothing here.
  EXPECT_EQ(resumed["walk"]["walked"], 1);
}

}  // namespace
}  // namespace cv::atlas::test
