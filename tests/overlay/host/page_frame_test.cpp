// The page-event frame: a socket's events are served one at a time in the
// order they came, a full queue drops the excess, a failing handler does
// not stop the later events, and only JSON arguments reach a handler.
#include "overlay/host/page_frame.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <stdexcept>
#include <vector>

#include "host_fixture.h"
#include "socketio/socketio/packet.h"

namespace cv::overlay::host::test {
namespace {

// What the recording handler saw, in order, and how many ran at once.
std::vector<pages::PageEvent> g_seen;
int g_running = 0;
int g_most_running = 0;

asio::awaitable<void> recording_handler(OverlayServerState&, pages::PageEvent event) {
  ++g_running;
  g_most_running = std::max(g_most_running, g_running);
  // A wait inside the handler: the next event must still wait for this one.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  --g_running;
  if (event.payload.is_string() && event.payload == "throw") throw std::runtime_error("bad page event");
  g_seen.push_back(std::move(event));
}

class PageFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen.clear();
    g_running = 0;
    g_most_running = 0;
  }
  HostFixture host;
};

TEST_F(PageFrame, ServesInOrderOneAtATimeAndDropsBeyondTheBound) {
  auto queue = std::make_shared<PageEventQueue>(host.ptr(), "p", "s1", true);
  // Nothing runs until the io_context does: the queue fills up.
  int accepted = 0;
  for (int i = 0; i < 300; ++i) accepted += queue->push(recording_handler, "overlay:status", Json(i));
  EXPECT_EQ(accepted, static_cast<int>(kPageQueueCapacity));
  EXPECT_EQ(queue->dropped(), 300 - kPageQueueCapacity);
  host.run([]() -> asio::awaitable<void> { co_return; }());

  ASSERT_EQ(g_seen.size(), kPageQueueCapacity);
  for (std::size_t i = 0; i < g_seen.size(); ++i) EXPECT_EQ(g_seen[i].payload, Json(i));
  EXPECT_EQ(g_most_running, 1);
  const pages::PageEvent& first = g_seen.front();
  EXPECT_EQ(first.token, "p");
  EXPECT_EQ(first.socket_id, "s1");
  EXPECT_TRUE(first.preview);
  EXPECT_EQ(first.name, "overlay:status");
  // Drained: the count of drops starts again and new events are served.
  EXPECT_EQ(queue->dropped(), 0u);
  EXPECT_TRUE(queue->push(recording_handler, "overlay:status", Json("again")));
  host.run([]() -> asio::awaitable<void> { co_return; }());
  EXPECT_EQ(g_seen.back().payload, Json("again"));
}

TEST_F(PageFrame, AFailingHandlerDoesNotStopTheLaterEvents) {
  auto queue = std::make_shared<PageEventQueue>(host.ptr(), "p", "s1", false);
  queue->push(recording_handler, "e", Json(1));
  queue->push(recording_handler, "e", Json("throw"));
  queue->push(recording_handler, "e", Json(3));
  host.run([]() -> asio::awaitable<void> { co_return; }());
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[1].payload, Json(3));
}

TEST_F(PageFrame, ShutdownStopsServing) {
  auto queue = std::make_shared<PageEventQueue>(host.ptr(), "p", "s1", false);
  host.state().tasks.close();
  queue->push(recording_handler, "e", Json(1));
  host.run([]() -> asio::awaitable<void> { co_return; }());
  EXPECT_TRUE(g_seen.empty());
}

TEST(PageEventPayload, FirstArgumentUnlessBinary) {
  EXPECT_EQ(page_event_payload(Json::array()), Json(nullptr));
  EXPECT_EQ(page_event_payload(Json::parse(R"([{"a":1},2])")), Json::parse(R"({"a":1})"));
  EXPECT_EQ(page_event_payload(Json::parse("[null]")), Json(nullptr));
  Json nested = Json::array();
  nested.push_back(Json{{"data", Json::array({1, sio::binary_value("\x01\x02")})}});
  EXPECT_EQ(page_event_payload(nested), std::nullopt);
  // Binary data in a later argument does not matter: only the first is read.
  Json later = Json::array({Json("ok"), sio::binary_value("x")});
  EXPECT_EQ(page_event_payload(later), Json("ok"));
}

}  // namespace
}  // namespace cv::overlay::host::test
