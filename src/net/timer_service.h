// One-shot timers as a small interface, so protocol state machines can be
// driven by a fake clock in tests and by the server's strand in production.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace cv::net {

using TimerId = std::uint64_t;

class TimerService {
 public:
  virtual ~TimerService() = default;
  // Runs `fn` once after `delay` unless cancelled first. Never 0.
  virtual TimerId start_timer(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  // Cancelling an id that already fired, or 0, does nothing.
  virtual void cancel_timer(TimerId id) = 0;
  // The clock the timers run on.
  virtual std::chrono::steady_clock::time_point now() const = 0;
};

}  // namespace cv::net
