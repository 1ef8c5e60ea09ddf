#include "app/host_ending.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace cv {

namespace asio = boost::asio;

namespace {

using Clock = HostEnding::Clock;

// Never 0, which stands for "not set".
Clock::rep stamp(Clock::time_point at) { return std::max<Clock::rep>(at.time_since_epoch().count(), 1); }
Clock::time_point from_stamp(Clock::rep at) { return Clock::time_point(Clock::duration(at)); }

// How often a waiter looks again while the drain runs and no write waits:
// the next write may be the one the host leaves waiting.
constexpr auto kIdleLook = std::chrono::milliseconds(50);

}  // namespace

void HostEnding::interrupt() {
  interrupted_.store(true);
  given_up_wake_->notify();
  stalled_wake_->notify();
}

void HostEnding::begin_drain() {
  Clock::rep unset = 0;
  if (!drain_since_.compare_exchange_strong(unset, stamp(Clock::now()))) return;
  given_up_wake_->notify();
  stalled_wake_->notify();
}

void HostEnding::write_started() {
  const auto now = stamp(Clock::now());
  last_write_start_.store(now, std::memory_order_relaxed);
  write_since_.store(now, std::memory_order_relaxed);
}

void HostEnding::write_ended() { write_since_.store(0, std::memory_order_relaxed); }

Clock::time_point HostEnding::stall_from() const {
  const auto drain = drain_since_.load();
  const auto write = write_since_.load(std::memory_order_relaxed);
  if (drain == 0 || write == 0) return Clock::time_point::max();
  return from_stamp(std::max(drain, write));
}

bool HostEnding::host_stalled() const {
  const auto from = stall_from();
  return from != Clock::time_point::max() && Clock::now() - from >= drain_bound_;
}

bool HostEnding::writer_quiet() const {
  if (write_since_.load(std::memory_order_relaxed) != 0) return false;
  return Clock::now() - from_stamp(last_write_start_.load(std::memory_order_relaxed)) >= drain_bound_;
}

asio::awaitable<void> HostEnding::wait() { return wait_until(true, *given_up_wake_); }

asio::awaitable<void> HostEnding::wait_stalled() { return wait_until(false, *stalled_wake_); }

asio::awaitable<void> HostEnding::wait_until(bool interrupt_ends, rt::Wake& wake) {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    if (interrupt_ends && interrupted()) co_return;
    if (host_stalled()) co_return;
    if (!draining()) {
      co_await wake.wait(asio::use_awaitable);
      continue;
    }
    // A write that waits now stalls the host at a known time; otherwise
    // look again soon, as a write may start at any moment.
    const auto from = stall_from();
    const auto until = from == Clock::time_point::max() ? Clock::now() + kIdleLook : from + drain_bound_;
    boost::system::error_code ec;
    asio::steady_timer timer(ex, until);
    auto woken = wake.wait(asio::use_awaitable);
    auto timed_out = timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    auto first = co_await (std::move(woken) || std::move(timed_out));
    (void)first;
  }
}

}  // namespace cv
