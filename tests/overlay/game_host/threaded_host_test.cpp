// The game host as the service runs it: the game strand on two threads, the
// pages on a thread of their own that pushes page events into the sockets'
// queues and does every emit. Pages connect, send events while the tick and
// the guard's commands run, and leave; the host ends with nothing of them
// left. Under ThreadSanitizer this is the check of the hand-offs.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <chrono>
#include <thread>

#include "../../games/temp_state_dir.h"
#include "overlay/game_host/command_loop.h"
#include "overlay/game_host/connect/connect.h"
#include "overlay/game_host/page_way/page_frame.h"
#include "overlay/game_host/connect/presence.h"
#include "overlay/game_host/spin_royale/sr_guard.h"
#include "overlay/game_host/tick/tick.h"
#include "overlay/pages/handlers.h"
#include "../pages/routed_event.h"
#include "threaded_page_io.h"
#include "host_start_time.h"

namespace cv::overlay::game::test {
namespace {

using namespace std::chrono_literals;

constexpr int kPages = 6;
constexpr int kEventsEach = 20;

// Page events served, counted on the game strand.
int served = 0;

asio::awaitable<void> counted_sync(OverlayServerState& state, pages::PageEvent event) {
  co_await pages::test::routed(state, pages::on_sr_player_sync, std::move(event));
  ++served;
}
asio::awaitable<void> counted_request(OverlayServerState& state, pages::PageEvent event) {
  co_await pages::test::routed(state, pages::on_sr_spin_request, std::move(event));
  ++served;
}

Json wheel(int players, int timestamp) {
  Json list = Json::array();
  for (int u = 0; u < players; ++u) {
    list.push_back({{"id", "c" + std::to_string(u)}, {"userId", "u" + std::to_string(u)}, {"coins", 10}});
  }
  return {{"players", list}, {"timestamp", timestamp}, {"gameState", Json::object()}};
}

asio::awaitable<void> pause(std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
}

TEST(ThreadedHost, PagesComeSendAndGoWhileTheHostWorks) {
  testing_support::TempStateDir dir;
  std::shared_ptr<ThreadedPageIo> net;
  HostFixture host(kT0, 1 << 16, [&net](std::shared_ptr<RecordingPageIo> inner) {
    net = std::make_shared<ThreadedPageIo>(std::move(inner));
    return net;
  });
  const StatePtr state = host.ptr();
  state->reputation_lookup = false;
  state->spin_royale.guard_on = true;
  served = 0;

  std::vector<std::shared_ptr<PageSocket>> sockets;
  std::vector<std::shared_ptr<PageEventQueue>> queues;
  for (int i = 0; i < kPages; ++i) {
    const std::string id = "s" + std::to_string(i);
    auto page = std::make_shared<PageSocket>(id, i % 2 ? "p1" : "p2", false);
    host.pages().connect(id);
    queues.push_back(std::make_shared<PageEventQueue>(state, page->token, id, false,
                                                      std::shared_ptr<const std::atomic<bool>>(page, &page->gone)));
    sockets.push_back(std::move(page));
  }

  std::atomic<bool> done{false};
  bool all_served = false;
  auto driver = [&]() -> asio::awaitable<void> {
    for (const auto& page : sockets) {
      ConnectAuth auth;
      auth.token = page->token;
      auth.sr_picks = 2;
      co_await connect_overlay_page(state, page, std::move(auth));
    }
    // The pages' thread queues their events, as the socket strand does.
    net->post([&queues] {
      for (int n = 0; n < kEventsEach; ++n) {
        for (const auto& queue : queues) {
          queue->push(counted_sync, "spinRoyale:playerSync", wheel(2 + n % 3, 1000 + n));
          queue->push(counted_request, "spinRoyale:spinRequest", Json::object());
        }
      }
    });
    // Meanwhile the tick and the guard's commands run on the game strand.
    std::uint64_t now = kT0;
    for (int round = 0; round < 2000 && served < kPages * kEventsEach * 2; ++round) {
      co_await run_tick_pass(*state, now += 200);
      if (round % 5 == 0) co_await sr_guard_reject(*state, "p1", "x", "pick_spared: u1", now);
      if (round % 7 == 0) co_await set_sr_guard_mode(*state, round % 14 == 0);
      if (round % 3 == 0) co_await release_quarantine(*state, "p1");
      co_await pause(1ms);
    }
    all_served = served == kPages * kEventsEach * 2;
    // The pages go: marked on their thread, cleaned up on the game strand.
    net->post([&sockets, state] {
      for (const auto& page : sockets) {
        page->gone.store(true);
        state->tasks.spawn(on_overlay_disconnect(state, page));
      }
    });
    for (int round = 0; round < 2000 && !state->overlay_counts.empty(); ++round) co_await pause(1ms);
    done = true;
  };

  auto guard = asio::make_work_guard(host.io());
  asio::co_spawn(state->game, driver(), asio::detached);
  std::thread first([&] { host.io().run(); });
  std::thread second([&] { host.io().run(); });
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  guard.reset();
  host.io().stop();
  first.join();
  second.join();
  host.io().restart();

  ASSERT_TRUE(done);
  EXPECT_TRUE(all_served);
  EXPECT_TRUE(state->overlay_counts.empty());
  EXPECT_TRUE(state->sr_socket_keys.empty());
  EXPECT_TRUE(state->sr_reporting_sockets.empty());
  for (const auto& queue : queues) EXPECT_EQ(queue->dropped(), 0u);
}

}  // namespace
}  // namespace cv::overlay::game::test
