// The blocking pool: a task aborted while its work runs there ends at its
// next wait once the work is done, and the abort reaches nothing on the
// pool's threads (the work has no wait to stop at).
#include "runtime/blocking.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "runtime/task.h"

namespace cv::rt {
namespace {

using namespace std::chrono_literals;

asio::awaitable<void> block_then_wait(std::atomic<bool>& in_pool, std::atomic<int>& blocked,
                                      std::atomic<int>& after) {
  co_await run_blocking([&] {
    ++blocked;
    in_pool = true;
  });
  asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
  co_await timer.async_wait(asio::use_awaitable);
  ++after;
}

TEST(Blocking, ATaskAbortedWhileItsWorkRunsOnThePoolEndsAtItsNextWait) {
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  constexpr int kTasks = 200;
  std::atomic<int> blocked = 0;
  std::atomic<int> after = 0;
  for (int i = 0; i < kTasks; ++i) {
    std::atomic<bool> in_pool = false;
    TaskHandle task = spawn(io.get_executor(), block_then_wait(in_pool, blocked, after));
    while (!in_pool) std::this_thread::yield();
    task.abort();
    while (!task.finished()) std::this_thread::sleep_for(100us);
  }
  guard.reset();
  io.stop();
  runner.join();
  EXPECT_EQ(blocked, kTasks);  // the work itself ran to its end
  EXPECT_EQ(after, 0);         // and the task ended at its next wait
}

}  // namespace
}  // namespace cv::rt
