// What ends the main task's waits for room on the host's output: the
// interrupt, at once, or the end of input or the shutdown command, which
// leave the service the drain bound to finish what came before. A host that
// stopped reading must not keep the service alive once it was asked to end.
// Set from any thread; only the main task waits on it.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <memory>

#include "runtime/wake.h"

namespace cv {

class HostEnding {
 public:
  using Clock = std::chrono::steady_clock;

  explicit HostEnding(Clock::duration drain_bound) : drain_bound_(drain_bound) {}

  void interrupt();
  // The first call starts the drain bound; later ones change nothing.
  void begin_drain();

  bool interrupted() const { return interrupted_.load(); }
  bool draining() const { return closed_.load(); }
  // When waiting for room on the host's output stops paying off.
  Clock::time_point give_up_at() const;
  bool given_up() const { return Clock::now() >= give_up_at(); }

  // Completes once given_up() holds. The one waiter is the main task.
  boost::asio::awaitable<void> wait();

 private:
  const Clock::duration drain_bound_;
  std::atomic<bool> interrupted_{false};
  std::atomic<bool> closed_{false};
  std::atomic<Clock::rep> closed_until_{0};  // valid once closed_
  std::shared_ptr<rt::Wake> wake_ = std::make_shared<rt::Wake>();
};

}  // namespace cv
