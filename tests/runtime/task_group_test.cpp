// TaskGroup: finished tasks leave the set, close() stops the sleepers and
// refuses later spawns; a body that starts at once inside spawn (spawned from
// the executor's own thread) may end or spawn again before spawn returns.
#include "runtime/task_group.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "sleep_then_count.h"

namespace cv::rt {
namespace {

using namespace std::chrono_literals;

TEST(TaskGroup, CloseAbortsTheRunningAndRefusesNewTasks) {
  asio::io_context io;
  TaskGroup group(io.get_executor());
  std::atomic<int> woke = 0;
  group.spawn(sleep_then_count(0ms, woke));
  group.spawn(sleep_then_count(1h, woke));
  group.spawn(sleep_then_count(1h, woke));
  io.run_for(50ms);
  EXPECT_EQ(woke, 1);
  EXPECT_EQ(group.size(), 2u);  // the finished one left by itself

  group.close();
  io.restart();
  io.run_for(50ms);
  EXPECT_EQ(group.size(), 0u);
  EXPECT_EQ(woke, 1);  // aborted, not woken

  EXPECT_FALSE(group.spawn(sleep_then_count(0ms, woke)));
  io.restart();
  io.run_for(20ms);
  EXPECT_EQ(woke, 1);
}

asio::awaitable<void> count(std::atomic<int>& done) {
  ++done;
  co_return;
}

asio::awaitable<void> spawn_again(TaskGroup& group, std::atomic<int>& done) {
  group.spawn(count(done));
  ++done;
  co_return;
}

TEST(TaskGroup, BodiesThatEndOrSpawnBeforeTheirFirstWaitLeaveNothingBehind) {
  asio::io_context io;
  TaskGroup group(io.get_executor());
  std::atomic<int> done = 0;
  auto from_inside = [&]() -> asio::awaitable<void> {
    group.spawn(count(done));
    group.spawn(spawn_again(group, done));
    co_return;
  };
  asio::co_spawn(io, from_inside(), asio::detached);
  io.run_for(1s);
  EXPECT_EQ(done, 3);
  EXPECT_EQ(group.size(), 0u);
}

}  // namespace
}  // namespace cv::rt
