// A Battle Score page asking for the battle as it stands.
#include <gtest/gtest.h>

#include "common/clock.h"
#include "page_fixture.h"

namespace cv::overlay::pages::test {
namespace {

// With no battle in the table the reply carries isInBattle alone, without a remaining time.
TEST(BattlePages, NoBattleAnswersNotInBattleToTheAskerOnly) {
  PageFixture host;
  host.send(on_battle_request_state, "battle:requestState", nullptr);
  EXPECT_EQ(host.pages().take(),
            (std::vector<PageEmit>{{"socket:s1", "battleUpdate", Json{{"isInBattle", false}}}}));
}

TEST(BattlePages, RunningBattleGetsItsRemainingTimeRefreshed) {
  PageFixture host;
  const auto end = static_cast<std::int64_t>(now_ms()) + 3'600'000;
  {
    auto& engine = host.state().battle_score;
    BattleState& battle = engine.battles["streamer"];
    battle.in_battle = true;
    battle.end_ms = end;
    // A stale figure that the handler must replace with end_ms minus the current time.
    battle.remaining_ms = 5;
  }
  host.send(on_battle_request_state, "battle:requestState", nullptr);
  const std::int64_t stored = host.state().battle_score.battles.at("streamer").remaining_ms;
  // The clock can only have moved on since end was computed, so 3,600,000 is the ceiling; the
  // lower bound leaves 100 seconds for a slow run.
  EXPECT_GT(stored, 3'500'000);
  EXPECT_LE(stored, 3'600'000);
  auto emits = host.pages().take();
  ASSERT_EQ(emits.size(), 1u);
  EXPECT_EQ(emits[0].target, "socket:s1");
  // The reply must carry the very figure written to the state, not a second reading of the clock.
  EXPECT_EQ(emits[0].payload["battleRemainingMs"], stored);
  EXPECT_EQ(emits[0].payload["isInBattle"], true);
}

TEST(BattlePages, FinishedBattleKeepsItsRemainingTime) {
  PageFixture host;
  {
    auto& engine = host.state().battle_score;
    BattleState& battle = engine.battles["a-streamer"];
    // Recomputing from this end would give about 60,000, so the 1234 expected below shows that a
    // battle no longer running is reported as stored.
    battle.end_ms = static_cast<std::int64_t>(now_ms()) + 60'000;
    battle.remaining_ms = 1234;
    battle.result = "win";
    engine.battles["b-streamer"].in_battle = true;  // later in the table: not the one reported
  }
  host.send(on_battle_request_state, "battle:requestState", nullptr);
  EXPECT_EQ(host.state().battle_score.battles.at("a-streamer").remaining_ms, 1234);
  auto emits = host.pages().take();
  ASSERT_EQ(emits.size(), 1u);
  EXPECT_EQ(emits[0].payload["battleRemainingMs"], 1234);
  EXPECT_EQ(emits[0].payload["isInBattle"], false);
}

}  // namespace
}  // namespace cv::overlay::pages::test
