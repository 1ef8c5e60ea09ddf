// The shared state's own readers: which presets count as playing, and the
// page relays that never wait for a full host channel.
#include "overlay/host/state.h"

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace cv::overlay::host::test {
namespace {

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

TEST(HostState, RelaysDropWhenTheHostChannelIsFull) {
  HostFixture host(1'700'000'000'000ULL, 2);
  for (int i = 0; i < 5; ++i) relay_host_event(host.state(), "overlay-status", Json::object());
  EXPECT_EQ(host.host_messages().size(), 2u);
  relay_host_event(host.state(), "overlay-status", Json::object());
  EXPECT_EQ(host.host_messages().size(), 1u);
}

}  // namespace
}  // namespace cv::overlay::host::test
