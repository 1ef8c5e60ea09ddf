// Tasks: a context that runs on one thread gives its tasks its own executor,
// any other a strand per task; either way an abort ends the task at its wait.
#include "runtime/task.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>

#include "sleep_then_count.h"

namespace cv::rt {
namespace {

using namespace std::chrono_literals;

TEST(Task, OnlyAOneThreadContextGoesWithoutStrands) {
  asio::io_context single(1);
  asio::io_context shared;
  runs_on_one_thread(&single);
  struct Forget {
    ~Forget() { runs_on_one_thread(nullptr); }
  } forget;

  using Plain = asio::io_context::executor_type;
  EXPECT_TRUE(task_executor(single.get_executor()).target<Plain>());
  // The executor a coroutine sees after an I/O object tracked its work.
  auto tracked = asio::prefer(single.get_executor(), asio::execution::outstanding_work.tracked);
  EXPECT_TRUE(task_executor(tracked).target<decltype(tracked)>());
  EXPECT_FALSE(task_executor(shared.get_executor()).target<Plain>());

  for (auto* io : {&single, &shared}) {
    std::atomic<int> woke = 0;
    auto quick = spawn(io->get_executor(), sleep_then_count(0ms, woke));
    auto sleeper = spawn(io->get_executor(), sleep_then_count(1h, woke));
    io->run_for(20ms);
    EXPECT_TRUE(quick.finished());
    EXPECT_FALSE(sleeper.finished());
    sleeper.abort();
    io->restart();
    io->run_for(20ms);
    EXPECT_TRUE(sleeper.finished());
    EXPECT_EQ(woke, 1);  // aborted, not woken
  }
}

}  // namespace
}  // namespace cv::rt
