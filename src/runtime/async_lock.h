// A first-come-first-served lock for coroutines that may run on different
// threads and io_contexts. Waiters are resumed on their own executor.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <deque>
#include <memory>
#include <mutex>

namespace cv {

class AsyncLock {
 public:
  class Guard {
   public:
    explicit Guard(AsyncLock* lock) : lock_(lock) {}
    Guard(Guard&& other) noexcept : lock_(other.lock_) { other.lock_ = nullptr; }
    Guard& operator=(Guard&&) = delete;
    ~Guard() { release(); }
    void release() {
      if (lock_) lock_->unlock();
      lock_ = nullptr;
    }

   private:
    AsyncLock* lock_;
  };

  boost::asio::awaitable<Guard> lock();

 private:
  struct Waiter;
  void unlock();

  std::mutex mutex_;
  bool held_ = false;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace cv
