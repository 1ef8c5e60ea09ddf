// What ends the service's waits for room on the host's output: the
// interrupt, at once, or, once the end of input or the shutdown command was
// seen, a host that has left a write of ours waiting for the whole drain
// bound. A host that stopped reading must not keep the service alive once
// it was asked to end; one that reads, however slowly, loses nothing.
// Set from any thread; only tasks of the core wait on it.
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
  // The end of input or the shutdown command was seen: the first call
  // starts the drain; later ones change nothing.
  void begin_drain();

  // The writer of the host's output, around each write: the host has taken
  // what it was given once the write returns.
  void write_started();
  void write_ended();

  bool interrupted() const { return interrupted_.load(); }
  bool draining() const { return drain_since_.load() != 0; }
  // The drain has begun and a write has waited for the host the whole
  // drain bound since (counted from the later of the two).
  bool host_stalled() const;
  // When waiting for room on the host's output stops paying off.
  bool given_up() const { return interrupted() || host_stalled(); }
  // Whether the writer is in no write and has started none for the drain
  // bound: the host has taken all it was given, and nothing came since.
  bool writer_quiet() const;

  // Completes once given_up() holds. One waiter at a time.
  boost::asio::awaitable<void> wait();
  // Completes once host_stalled() holds; an interrupt does not end it. One
  // waiter at a time, besides wait()'s.
  boost::asio::awaitable<void> wait_stalled();

 private:
  boost::asio::awaitable<void> wait_until(bool interrupt_ends, rt::Wake& wake);
  Clock::time_point stall_from() const;

  const Clock::duration drain_bound_;
  std::atomic<bool> interrupted_{false};
  std::atomic<Clock::rep> drain_since_{0};    // 0 until the drain begins
  std::atomic<Clock::rep> write_since_{0};    // 0 while no write waits
  std::atomic<Clock::rep> last_write_start_{0};
  // A wake each for wait() and wait_stalled(), which may wait at once.
  std::shared_ptr<rt::Wake> given_up_wake_ = std::make_shared<rt::Wake>();
  std::shared_ptr<rt::Wake> stalled_wake_ = std::make_shared<rt::Wake>();
};

}  // namespace cv
