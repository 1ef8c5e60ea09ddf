// What the avatar slots see of one running fetch, and how they end it: since
// when its upstream has been silent (nothing heard since its request went
// out), and a stop that takes effect at once even while the fetch is blocked
// reading a socket that will never speak.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

namespace cv::overlay::avatar {

class FetchWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // Silent from now: the fetch is about to send its first request.
  FetchWatch() { request_sent(); }
  FetchWatch(const FetchWatch&) = delete;
  FetchWatch& operator=(const FetchWatch&) = delete;

  // A request went out (the first, or one after a redirect): silent from now
  // until the upstream sends something.
  void request_sent() { silent_since_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }
  // The upstream sent something for the current request.
  void heard() {
    if (silent_since_.load(std::memory_order_relaxed) != kHeard) silent_since_.store(kHeard, std::memory_order_relaxed);
    heard_at_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  }
  // When the upstream last sent anything; Clock::time_point::min() if never.
  Clock::time_point heard_at() const {
    return Clock::time_point(Clock::duration(heard_at_.load(std::memory_order_relaxed)));
  }
  // When the current request went out, while nothing has been heard for it;
  // Clock::time_point::max() once something has.
  Clock::time_point silent_since() const {
    return Clock::time_point(Clock::duration(silent_since_.load(std::memory_order_relaxed)));
  }

  // Ends the fetch: its open sockets are shut, so a blocked read returns
  // now, and no socket opens after. Safe from any thread, any number of times.
  void stop();
  bool stopped() const { return stopped_.load(std::memory_order_acquire); }

  // The fetch's sockets, opened and closed through these so that stop()
  // never shuts a number already closed and given to someone else.
  // open_socket gives -1 once stopped (nothing opened) or when socket(2)
  // fails.
  int open_socket(int domain, int type, int protocol);
  int close_socket(int fd);

 private:
  static constexpr Clock::rep kHeard = Clock::time_point::max().time_since_epoch().count();
  std::atomic<Clock::rep> silent_since_;
  std::atomic<Clock::rep> heard_at_{Clock::time_point::min().time_since_epoch().count()};
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;  // guards sockets_ and orders stop() against open and close
  std::vector<int> sockets_;
};

}  // namespace cv::overlay::avatar
