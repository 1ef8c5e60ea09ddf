// A page's event queue explored: the serving task takes a page's events one
// at a time, each behind its route's admission at the moment it is served, so
// an event queued before a hold and served after it is refused.
#include <gtest/gtest.h>

#include <algorithm>

#include "catalogue.h"
#include "explorer.h"
#include "overlay/game_host/page_frame.h"
#include "overlay/pages/page_routes.h"

namespace cv::overlay::game::explore {
namespace {

const std::string kQueueToken = "queue";

void queue_event(ExploreWorld& world, PageEventQueue& queue, const std::string& name, Json payload) {
  const auto routes = pages::page_routes();
  const auto route = std::find_if(routes.begin(), routes.end(), [&](const PageRoute& r) { return r.name == name; });
  ASSERT_NE(route, routes.end()) << name;
  EXPECT_TRUE(queue.push(route->handler, name, std::move(payload), route->admission));
  (void)world;
}

TEST(ExplorePageFrame, APagesQueuedEventsServedInTurn) {
  Scenario scenario{"page-queue",
                    [](ExploreWorld& world) {
                      world.state().spin_royale.guard_on = true;
                      world.connect("q1", kQueueToken, "board");
                      world.connect("q2", kQueueToken, "copy");
                      world.settle();
                    },
                    [](ExploreWorld& world) -> asio::awaitable<void> {
                      const ExplorePage* page = world.page("q1");
                      auto queue = std::make_shared<PageEventQueue>(world.ptr(), kQueueToken, "q1", false, page->gone());
                      queue_event(world, *queue, "spinRoyale:playerSync", explore_wheel({0, 1, 2}, 1000));
                      queue_event(world, *queue, "spinRoyale:spinRequest", Json::object());
                      queue_event(world, *queue, "discDrop:playerSync",
                                  Json{{"players", Json::array({Json{{"playerId", "b"}, {"name", "Bea"}}})}});
                      co_return;
                    }};
  expect_explored(scenario, interfering_actions(kQueueToken, "q2"));
}

}  // namespace
}  // namespace cv::overlay::game::explore
