// What the avatar slots see of one running fetch, and how they end it: when
// its upstream last sent anything, and a stop that takes effect at once even
// while the fetch is blocked reading a socket that will never speak.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

namespace cv::overlay::avatar {

class FetchWatch {
 public:
  using Clock = std::chrono::steady_clock;

  FetchWatch() : heard_at_(Clock::now().time_since_epoch().count()) {}
  FetchWatch(const FetchWatch&) = delete;
  FetchWatch& operator=(const FetchWatch&) = delete;

  // The upstream sent something, or a new request to it begins: the quiet
  // time counts from now.
  void heard() { heard_at_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }
  Clock::time_point heard_at() const {
    return Clock::time_point(Clock::duration(heard_at_.load(std::memory_order_relaxed)));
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
  std::atomic<Clock::rep> heard_at_;
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;  // guards sockets_ and orders stop() against open and close
  std::vector<int> sockets_;
};

}  // namespace cv::overlay::avatar
