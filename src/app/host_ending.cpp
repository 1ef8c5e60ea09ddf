#include "app/host_ending.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace cv {

namespace asio = boost::asio;

void HostEnding::interrupt() {
  interrupted_.store(true);
  wake_->notify();
}

void HostEnding::begin_drain() {
  bool expected = false;
  const auto until = (Clock::now() + drain_bound_).time_since_epoch().count();
  Clock::rep unset = 0;
  if (!closed_until_.compare_exchange_strong(unset, until)) return;
  closed_.compare_exchange_strong(expected, true);
  wake_->notify();
}

HostEnding::Clock::time_point HostEnding::give_up_at() const {
  if (interrupted_.load()) return Clock::time_point::min();
  if (!closed_.load()) return Clock::time_point::max();
  return Clock::time_point(Clock::duration(closed_until_.load()));
}

asio::awaitable<void> HostEnding::wait() {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    const auto until = give_up_at();
    if (Clock::now() >= until) co_return;
    boost::system::error_code ec;
    if (until == Clock::time_point::max()) {
      co_await wake_->wait(asio::use_awaitable);
      continue;
    }
    asio::steady_timer timer(ex, until);
    auto woken = wake_->wait(asio::use_awaitable);
    auto timed_out = timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    auto first = co_await (std::move(woken) || std::move(timed_out));
    (void)first;
  }
}

}  // namespace cv
