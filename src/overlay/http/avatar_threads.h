// Threads for avatar fetches: one more starts whenever a job finds none
// free, and a thread with nothing to do for a while ends, so a burst of
// fetches leaves no threads behind. How many jobs run at once is for the
// caller to bound (the avatar slots do).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace cv::overlay::avatar {

class FetchThreads {
 public:
  explicit FetchThreads(std::chrono::milliseconds idle_end) : idle_end_(idle_end) {}
  // Waits until every thread has ended (the last one idle_end after its
  // last job).
  ~FetchThreads();
  FetchThreads(const FetchThreads&) = delete;
  FetchThreads& operator=(const FetchThreads&) = delete;

  // The process's own. Never torn down (its threads are detached): a fetch
  // still blocked at exit must not hold the exit up.
  static FetchThreads& shared();

  // Runs `job` on one of the threads, never on the caller's.
  void post(std::function<void()> job);

  std::size_t threads() const;

 private:
  void run();

  const std::chrono::milliseconds idle_end_;
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable ended_;
  std::deque<std::function<void()>> jobs_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
};

}  // namespace cv::overlay::avatar
