// TaskGroup: finished tasks leave the set, close() stops the sleepers and
// refuses later spawns; a body that starts at once inside spawn (spawned from
// the executor's own thread) may end or spawn again before spawn returns.
#include "runtime/task_group.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

// On one strand, tasks run by four threads never overlap: each step of one
// task reads and writes a plain counter with no other task in between.
TEST(TaskGroup, OneStrandRunsEveryTaskOnIt) {
  asio::io_context io;
  auto strand = asio::make_strand(io);
  TaskGroup group(strand, TaskGroup::Placement::OneStrand);
  int plain = 0;
  bool overlapped = false;
  bool off_strand = false;
  auto step = [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 100; ++i) {
      off_strand |= !strand.running_in_this_thread();
      const int seen = plain;
      for (volatile int spin = 0; spin < 50; spin = spin + 1) {
      }
      overlapped |= plain != seen;
      plain = seen + 1;
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
  };
  for (int t = 0; t < 8; ++t) group.spawn(step());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([&] { io.run(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(plain, 800);
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(off_strand);
  EXPECT_EQ(group.size(), 0u);
}

asio::awaitable<void> throw_after_a_turn(bool& started) {
  started = true;
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  throw std::runtime_error("lost its page");
}

// A task that throws goes to the group's failure report; an aborted one does
// not, and with no report set a throw is logged and the group goes on.
TEST(TaskGroup, AThrowingTaskIsReportedAndAnAbortIsNot) {
  asio::io_context io;
  TaskGroup group(io.get_executor(), TaskGroup::Placement::OneStrand);
  std::vector<std::string> reported;
  group.on_failure([&reported](std::exception_ptr failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      reported.push_back(e.what());
    }
  });
  bool started = false;
  std::atomic<int> woke = 0;
  group.spawn(throw_after_a_turn(started));
  group.spawn(sleep_then_count(1h, woke)).abort();
  io.run();
  EXPECT_TRUE(started);
  EXPECT_EQ(reported, std::vector<std::string>{"lost its page"});
  EXPECT_EQ(woke, 0);
  EXPECT_EQ(group.size(), 0u);

  TaskGroup unreported(io.get_executor(), TaskGroup::Placement::OneStrand);
  started = false;
  unreported.spawn(throw_after_a_turn(started));
  io.restart();
  io.run();
  EXPECT_TRUE(started);
  EXPECT_EQ(unreported.size(), 0u);
}

}  // namespace
}  // namespace cv::rt
