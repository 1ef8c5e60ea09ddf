// Presence and the connect's cloud lookups, explored: pages joining and
// leaving a preset while the counts are sent, and the saved settings a
// page's connect asked the cloud for, sent page by page.
#include <gtest/gtest.h>

#include "catalogue.h"
#include "explorer.h"
#include "overlay/game_host/connect/presence.h"

namespace cv::overlay::game::explore {
namespace {

// A token the cloud may know settings for: 64 hex digits.
const std::string kSeedToken(64, 'a');
const std::string kCountToken = "cnt";

TEST(ExplorePresence, APageJoinsWhileTheEntriesViewsAreRefreshed) {
  Scenario scenario{"presence-join",
                    [](ExploreWorld& world) {
                      // An entries view of another preset, so the first page's join
                      // looks at the views before it sends its count.
                      world.pages().open("view");
                      world.pages().add_to_room("view", sr_entries_room("other"));
                      world.state().sr_entries_presets.insert_or_assign("other", 1);
                    },
                    [](ExploreWorld& world) -> asio::awaitable<void> {
                      world.connect("p1", kCountToken);
                      co_return;
                    }};
  expect_explored(scenario, interfering_actions(kCountToken, "p1"));
}

TEST(ExplorePresence, APageLeaves) {
  Scenario scenario{"presence-leave",
                    [](ExploreWorld& world) {
                      world.connect("p1", kCountToken);
                      world.connect("p2", kCountToken);
                      world.settle();
                    },
                    [](ExploreWorld& world) -> asio::awaitable<void> {
                      world.disconnect("p1");
                      co_return;
                    }};
  expect_explored(scenario, interfering_actions(kCountToken, "p2"));
}

TEST(ExploreCloudRequests, SavedSettingsSentPageByPage) {
  Scenario scenario{"cloud-saved-settings",
                    [](ExploreWorld& world) {
                      // Three pages connect; the first one's connect asks the cloud, the
                      // others share its request.
                      for (const char* id : {"p1", "p2", "p3"}) world.connect(id, kSeedToken);
                      world.drain();
                    },
                    [](ExploreWorld& world) -> asio::awaitable<void> {
                      std::vector<std::uint64_t> ids;
                      for (const auto& [id, slot] : world.state().pending_cloud_requests) ids.push_back(id);
                      for (std::uint64_t id : ids) {
                        complete_cloud_request(world.state(), id, true,
                                               Json{{"settings", {{"countdownSeconds", 15}}}, {"customization", nullptr}});
                      }
                      co_return;
                    },
                    [](ExploreWorld& world) { world.check_shows_preset_settings(kSeedToken); }};
  expect_explored(scenario, interfering_actions(kSeedToken, "p3"));
}

}  // namespace
}  // namespace cv::overlay::game::explore
