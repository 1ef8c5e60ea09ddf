// The shared state's own readers: which presets count as playing.
#include "overlay/game_host/state.h"

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace cv::overlay::game::test {
namespace {

// Seeds the shared state by hand and asks preset_has_active_game about each token. p1 and p2 both
// run, so only the type string separates them; p3 and p4 differ only in Disc Drop's is_active
// flag; "nobody" has no entry in either map and must read as idle.
TEST(HostState, ActiveGameCountsOnlyRunningCoinMatchesOfTheCoinMatchType) {
  HostFixture host;
  auto& state = host.state();
  {
    auto& coin = state.coin_match;
    coin.matches["p1"].running = true;
    coin.matches["p1"].type = "OTHER";
    coin.matches["p2"].running = true;
    coin.matches["p2"].type = "COIN_MATCH";
  }
  {
    auto& dd = state.disc_drop;
    dd.matches["p3"].is_active = true;
    dd.matches["p4"].is_active = false;
  }
  EXPECT_FALSE(preset_has_active_game(state, "p1"));
  EXPECT_TRUE(preset_has_active_game(state, "p2"));
  EXPECT_TRUE(preset_has_active_game(state, "p3"));
  EXPECT_FALSE(preset_has_active_game(state, "p4"));
  EXPECT_FALSE(preset_has_active_game(state, "nobody"));
}

}  // namespace
}  // namespace cv::overlay::game::test
