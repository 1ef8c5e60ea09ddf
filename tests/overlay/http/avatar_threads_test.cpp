#include "overlay/http/avatar_threads.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace cv::overlay::avatar {
namespace {

TEST(AvatarThreads, AThreadPerBusyJobAndNoneLeftOnceIdle) {
  FetchThreads threads(std::chrono::milliseconds(20));
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  bool go = false;
  for (int i = 0; i < 5; ++i) {
    threads.post([&] {
      std::unique_lock lock(mutex);
      ++running;
      changed.notify_all();
      changed.wait(lock, [&] { return go; });
      --running;
      changed.notify_all();
    });
  }
  {
    // All five block at once: each got a thread of its own.
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return running == 5; });
    EXPECT_EQ(threads.threads(), 5u);
    go = true;
    changed.notify_all();
    changed.wait(lock, [&] { return running == 0; });
  }
  // Idle threads end (the test's own timeout guards a hang).
  while (threads.threads() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  bool ran = false;
  threads.post([&] {
    std::lock_guard lock(mutex);
    ran = true;
    changed.notify_all();
  });
  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return ran; });
}

}  // namespace
}  // namespace cv::overlay::avatar
