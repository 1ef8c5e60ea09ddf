// Spin Royale in the game tick: match clocks count whole seconds only while
// enough have joined, a clock at zero spins only with "autoSpin", and the
// spin reaches the preset's pages through the runner.
#include "overlay/game_host/tick/tick.h"

#include <gtest/gtest.h>

#include "../../../games/temp_state_dir.h"
#include "../host_fixture.h"
#include "../../../games/sr_preset_access.h"

namespace cv::overlay::game::test {

using namespace cv::sr_test;
namespace {

using testing_support::TempStateDir;

// Runs whole tick passes at chosen offsets from one base time against a host with a single match
// under "p1". `SrTick` puts the match and the clock's mark in place, `pass` returns the spins sent
// to pages, and `match` reads the result. The mark stays in the host between passes, so a test's
// passes depend on the ones before.
constexpr std::uint64_t kSrTickT = 1'700'000'000'000ULL;

struct SrTick {
  TempStateDir dir;
  HostFixture host{kSrTickT};

  SrTick(std::int64_t time_left, std::int64_t participants, Json settings) {
    auto& sr = host.state().spin_royale;
    // With the mark at the base time, a pass at base + 1000 counts exactly one second.
    sr.tick_base = kSrTickT;
    SrMatch m;
    m.settings = std::move(settings);
    m.time_left = time_left;
    m.participant_count = participants;
    m.is_active = true;
    slot(sr, "p1", &SrPreset::match) = m;
    slot(sr, "p1", &SrPreset::player_sync) = Json{{"players", {{{"id", "s1"}, {"userId", "a"}, {"coins", 5}}}}};
  }
  std::vector<PageEmit> pass(std::uint64_t now) {
    host.run(run_tick_pass(host.state(), now));
    std::vector<PageEmit> spins;
    for (PageEmit& e : host.pages().take()) {
      // The event is compared first, so the payloads of other events are not searched for a
      // command.
      if (e.event == "overlay:control" && e.payload.value("command", "") == "spin") spins.push_back(std::move(e));
    }
    return spins;
  }
  // Returns a copy: a test that changes the match has to go through `get` on the host's state.
  SrMatch match() { return get(host.state().spin_royale, "p1", &SrPreset::match); }
};

// Seconds held back are not made up later: after three held seconds and a third participant, the
// pass at 4 s takes the clock from 10 to 9, not to 6.
TEST(SpinRoyaleTick, TooFewParticipantsHoldTheClock) {
  SrTick tick(10, 2, Json{{"minParticipants", 3}});
  for (std::uint64_t s = 1; s <= 3; ++s) {
    tick.pass(kSrTickT + s * 1000);
    EXPECT_EQ(tick.match().time_left, 10);
  }
  get(tick.host.state().spin_royale, "p1", &SrPreset::match).participant_count = 3;
  tick.pass(kSrTickT + 4'000);
  EXPECT_EQ(tick.match().time_left, 9);
}

// The pass at 3.5 s counts 3 and keeps the 500 ms left over, so the one at 4 s already completes
// the next second: 10, 7, 6.
TEST(SpinRoyaleTick, WholeSecondsOnlyAndAStallCountsAtOnce) {
  SrTick tick(10, 1, Json::object());
  tick.pass(kSrTickT + 999);
  EXPECT_EQ(tick.match().time_left, 10);
  tick.pass(kSrTickT + 3'500);
  EXPECT_EQ(tick.match().time_left, 7);
  tick.pass(kSrTickT + 4'000);
  EXPECT_EQ(tick.match().time_left, 6);
}

// Without the setting the match stays active at zero. Once it is set, the spin still waits for a
// counted second: the last was at 2 s, so 2.5 s brings nothing and 3 s spins.
TEST(SpinRoyaleTick, AClockAtZeroSpinsOnlyOnceAutoSpinIsSet) {
  SrTick tick(1, 1, Json::object());
  EXPECT_TRUE(tick.pass(kSrTickT + 1'000).empty());
  EXPECT_EQ(tick.match().time_left, 0);
  EXPECT_TRUE(tick.pass(kSrTickT + 2'000).empty());
  EXPECT_TRUE(tick.match().is_active);

  get(tick.host.state().spin_royale, "p1", &SrPreset::match).settings["autoSpin"] = true;
  EXPECT_TRUE(tick.pass(kSrTickT + 2'500).empty());  // not a whole second yet
  std::vector<PageEmit> spins = tick.pass(kSrTickT + 3'000);
  ASSERT_EQ(spins.size(), 1u);
  EXPECT_EQ(spins[0].target, "room:preset:p1");
  EXPECT_FALSE(tick.match().is_active);
  EXPECT_TRUE(tick.pass(kSrTickT + 4'000).empty());  // an ended match is not collected again
}

TEST(SpinRoyaleTick, APausedMatchKeepsItsClock) {
  SrTick tick(10, 1, Json{{"autoSpin", true}});
  get(tick.host.state().spin_royale, "p1", &SrPreset::match).is_paused = true;
  tick.pass(kSrTickT + 5'000);
  EXPECT_EQ(tick.match().time_left, 10);
}

// Two conditions must meet. At 2 s the last save is only 500 ms old; at 2.6 s it is 1100 ms old
// but no second has been completed; at 3 s both hold and the change is saved.
TEST(SpinRoyaleTick, SavesAtMostOnceASecond) {
  SrTick tick(10, 1, Json::object());
  tick.host.state().spin_royale.persistence_on = true;
  tick.pass(kSrTickT + 1'000);
  {
    auto& sr = tick.host.state().spin_royale;
    EXPECT_FALSE(sr.dirty);
    EXPECT_EQ(sr.saved_at, kSrTickT + 1'000);
    sr.saved_at = kSrTickT + 1'500;  // a control saved in between
  }
  tick.pass(kSrTickT + 2'000);
  EXPECT_TRUE(tick.host.state().spin_royale.dirty);
  tick.pass(kSrTickT + 2'600);  // no whole second: nothing is looked at
  EXPECT_TRUE(tick.host.state().spin_royale.dirty);
  tick.pass(kSrTickT + 3'000);
  EXPECT_FALSE(tick.host.state().spin_royale.dirty);
  EXPECT_EQ(tick.host.state().spin_royale.saved_at, kSrTickT + 3'000);
}

}  // namespace
}  // namespace cv::overlay::game::test
