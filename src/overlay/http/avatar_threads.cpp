#include "overlay/http/avatar_threads.h"

#include <thread>
#include <utility>

namespace cv::overlay::avatar {

namespace {

// Long enough that a page loading its avatars in waves reuses the threads
// of the wave before.
constexpr std::chrono::milliseconds kIdleEnd{5000};

}  // namespace

FetchThreads& FetchThreads::shared() {
  static auto* threads = new FetchThreads(kIdleEnd);
  return *threads;
}

FetchThreads::~FetchThreads() {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return threads_ == 0; });
}

void FetchThreads::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  if (idle_ >= jobs_.size()) {
    work_.notify_one();
    return;
  }
  ++threads_;
  std::thread([this] { run(); }).detach();
}

std::size_t FetchThreads::threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

void FetchThreads::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    bool got = work_.wait_for(lock, idle_end_, [this] { return !jobs_.empty(); });
    --idle_;
    if (!got) break;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // A job answers its own failures; the thread stays.
    }
    job = nullptr;  // what the job holds goes before the thread waits again
    lock.lock();
  }
  --threads_;
  ended_.notify_all();
}

}  // namespace cv::overlay::avatar
