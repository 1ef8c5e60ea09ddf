// Two pages of one Spin Royale document, the one holding the preset's picks
// leaving: the picks go to the other page only while it is still there, and
// are released otherwise, even when it leaves while the first one's cleanup
// waits.
#include <gtest/gtest.h>

#include "catalogue.h"
#include "explorer.h"
#include "overlay/game_host/spin_royale/sr_guard.h"
#include "overlay/game_host/spin_royale/sr_host_preset.h"

namespace cv::overlay::game::explore {
namespace {

const std::string kHolderToken = "holder-preset";

// Once settled, the preset's picks are released or held by a live page that
// still has its keys.
void check_pick_holder_live(ExploreWorld& world) {
  const SrPickHolder* holder = world.state().sr_presets.find<&SrHostPreset::pick_holder>(kHolderToken);
  if (!holder || holder->released) return;
  const bool keyed = world.state().sr_socket_keys.find(holder->holder_socket) != world.state().sr_socket_keys.end();
  if (!world.pages().is_live(holder->holder_socket) || !keyed) {
    world.violation("the picks of " + kHolderToken + " are held by page " + holder->holder_socket + ", which has gone");
  }
}

TEST(ExplorePickHolder, TheHolderOfTwoPagesOfOneDocumentLeaves) {
  Scenario scenario{"pick-holder-leaves",
                    [](ExploreWorld& world) {
                      world.connect("h1", kHolderToken, "doc");
                      world.settle();
                      world.connect("h2", kHolderToken, "doc");
                      world.settle();
                      sr_claim_board(world.state(), kHolderToken, "h1");
                    },
                    [](ExploreWorld& world) -> asio::awaitable<void> {
                      world.disconnect("h1");
                      co_return;
                    },
                    check_pick_holder_live};
  const Exploration result = expect_explored(scenario, interfering_actions(kHolderToken, "h2"));
  // The cleanup's look at the other page is among the points.
  EXPECT_NE(std::find(result.labels.begin(), result.labels.end(), "connected h2"), result.labels.end());
}

}  // namespace
}  // namespace cv::overlay::game::explore
