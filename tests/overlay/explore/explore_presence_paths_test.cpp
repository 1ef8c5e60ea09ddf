// Presence explored on the paths the join and leave scenarios leave: the
// last page of a preset leaving (its grace, then the host told), and an
// entries view's pushes, the second one deferred by the debounce.
#include <gtest/gtest.h>

#include "catalogue.h"
#include "common/lenient_json.h"
#include "explorer.h"
#include "games/host_events.h"
#include "overlay/game_host/presence.h"

namespace cv::overlay::game::explore {
namespace {

const std::string kAloneToken = "alone";

// The host's last word on the preset's presence agrees with its count once
// everything settled: told "disconnected" only while no page is counted.
void check_host_presence(ExploreWorld& world, const std::string& token) {
  std::optional<std::string> last;
  for (const SidecarMessage& message : world.host_messages()) {
    const auto* event = std::get_if<report::Event>(&message);
    if (!event) continue;
    const bool connected = event->channel == game_events::kHostOverlayConnected;
    if (!connected && event->channel != game_events::kHostOverlayDisconnected) continue;
    if (lenient::member_or_null(event->data, "presetToken") == Json(token)) last = event->channel;
  }
  std::uint64_t counted = 0;
  if (auto it = world.state().overlay_counts.find(token); it != world.state().overlay_counts.end()) counted = it->second;
  if (counted != 0 && last == std::string(game_events::kHostOverlayDisconnected)) {
    world.violation("the host was told preset " + token + " has no page while " + std::to_string(counted) + " are counted");
  }
  if (counted == 0 && last == std::string(game_events::kHostOverlayConnected)) {
    world.violation("the host still thinks preset " + token + " has a page while none is counted");
  }
}

TEST(ExplorePresencePaths, TheLastPageLeaves) {
  Scenario scenario{"presence-last-leaves",
                    [](ExploreWorld& world) {
                      world.connect("p1", kAloneToken);
                      world.settle();
                    },
                    [](ExploreWorld& world) -> asio::awaitable<void> {
                      world.disconnect("p1");
                      co_return;
                    },
                    [](ExploreWorld& world) { check_host_presence(world, kAloneToken); }};
  expect_explored(scenario, interfering_actions(kAloneToken, "p1"));
}

TEST(ExplorePresencePaths, AnEntriesViewsPushesDebounced) {
  Scenario scenario{"presence-entries-pushes",
                    [](ExploreWorld& world) {
                      world.connect("p1", kAloneToken);
                      world.pages().open("view");
                      world.pages().add_to_room("view", sr_entries_room(kAloneToken));
                      world.state().sr_entries_presets.insert_or_assign(kAloneToken, 1);
                      world.settle();
                    },
                    [](ExploreWorld& world) -> asio::awaitable<void> {
                      co_await push_sr_entries(world.ptr(), kAloneToken);
                      co_await push_sr_entries(world.ptr(), kAloneToken);
                    }};
  expect_explored(scenario, interfering_actions(kAloneToken, "p1"));
}

}  // namespace
}  // namespace cv::overlay::game::explore
