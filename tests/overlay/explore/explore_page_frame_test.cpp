// A page's event queue explored: the serving task takes a page's events one
// at a time, each behind its route's admission at the moment it is served, so
// an event queued before a hold and served after it is refused; what a full
// queue drops is told to the host in its turn.
#include <gtest/gtest.h>

#include <algorithm>

#include "catalogue.h"
#include "explorer.h"
#include "overlay/game_host/notice_claim.h"
#include "overlay/game_host/page_way/page_frame.h"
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

// Queues the event; a full queue drops it.
void queue_event_or_drop(PageEventQueue& queue, const std::string& name, Json payload) {
  const auto routes = pages::page_routes();
  const auto route = std::find_if(routes.begin(), routes.end(), [&](const PageRoute& r) { return r.name == name; });
  ASSERT_NE(route, routes.end()) << name;
  queue.push(route->handler, name, std::move(payload), route->admission);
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

// A sound effect served while more waits for the pages than they may hold
// waits a look before it is relayed: the preset's other page gets it once,
// whatever runs in the wait.
TEST(ExplorePageFrame, ARelayWaitsForThePagesWayOut) {
  Scenario scenario{"page-relay-waits",
                    [](ExploreWorld& world) {
                      world.connect("q1", kQueueToken);
                      world.connect("q2", kQueueToken);
                      world.settle();
                      world.pages().full_looks = 1;
                    },
                    [](ExploreWorld& world) -> asio::awaitable<void> {
                      const ExplorePage* page = world.page("q1");
                      auto queue = std::make_shared<PageEventQueue>(world.ptr(), kQueueToken, "q1", false, page->gone());
                      queue_event(world, *queue, "overlay:soundEffect", Json{{"k", 1}});
                      co_return;
                    },
                    [](ExploreWorld& world) {
                      const auto& got = world.pages().received("q2");
                      const auto effects = std::count_if(got.begin(), got.end(), [](const Received& r) {
                        return r.event == "overlay:soundEffect";
                      });
                      if (world.pages().is_live("q2") && effects != 1) world.violation("the other page did not get the effect once");
                    }};
  expect_explored(scenario, interfering_actions(kQueueToken, "q2"));
}

// Whether the host was told of page events dropped.
bool host_told_of_drops(ExploreWorld& world) {
  for (const SidecarMessage& message : world.host_messages()) {
    const auto* line = std::get_if<report::Log>(&message);
    if (line && line->message.find("dropped") != std::string::npos) return true;
  }
  return false;
}

// A page that sends faster than it is served: the excess is dropped, and the
// host is told once the drop lines' turn comes, a wait on the host's timers.
TEST(ExplorePageFrame, DropsToldOnceTheirTurnComes) {
  Scenario scenario{"page-queue-drops",
                    [](ExploreWorld& world) {
                      world.connect("q2", kQueueToken);
                      world.settle();
                      // A drop line went out a moment ago: the next waits its turn.
                      claim_notice(world.state(), "page-queue-drops", game_now(world.state()),
                                   world.state().page_drops.every_ms);
                      // The socket's thread fills the queue faster than it is served (a
                      // socket with no picks key, so every event is refused at the board
                      // claim and only the queue's bound and the tally act).
                      auto queue = std::make_shared<PageEventQueue>(world.ptr(), kQueueToken, "ghost", false,
                                                                    std::make_shared<std::atomic<bool>>(false));
                      for (std::size_t i = 0; i < kPageQueueCapacity + 2; ++i) {
                        queue_event_or_drop(*queue, "spinRoyale:participants", Json::object());
                      }
                    },
                    // The serving task the pushes started is what is explored.
                    [](ExploreWorld&) -> asio::awaitable<void> { co_return; },
                    [](ExploreWorld& world) {
                      if (!host_told_of_drops(world)) world.violation("the host was never told of the dropped page events");
                    }};
  expect_explored(scenario, interfering_actions(kQueueToken, "q2"));
}

}  // namespace
}  // namespace cv::overlay::game::explore
