/*
 * Passes ownership straight from the releasing holder to the oldest waiter still interested, so
 * held_ stays true across the handover and a newcomer cannot slip in between. A waiter sleeps on a
 * timer set to the end of time; unlock sets its granted flag under the mutex, then cancels the
 * timer to wake it. The woken coroutine goes by that flag, not by the timer's result.
 */
#include "runtime/async_lock.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace cv {

namespace asio = boost::asio;

struct AsyncLock::Waiter {
  explicit Waiter(const asio::any_io_executor& ex) : executor(ex), timer(ex, asio::steady_timer::time_point::max()) {}
  asio::any_io_executor executor;
  asio::steady_timer timer;  // touched only on `executor`
  bool granted = false;      // guarded by the lock's mutex
  bool abandoned = false;    // guarded by the lock's mutex
};

asio::awaitable<AsyncLock::Guard> AsyncLock::lock() {
  auto ex = co_await asio::this_coro::executor;
  auto waiter = std::make_shared<Waiter>(ex);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!held_) {
      held_ = true;
      co_return Guard(this);
    }
    waiters_.push_back(waiter);
  }
  for (;;) {
    boost::system::error_code ec;
    co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    bool granted = false;
    bool cancelled = (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      // A grant wins over an abort that arrives with it: throwing here would leave the lock held
      // with no Guard to release it.
      granted = waiter->granted;
      if (!granted && cancelled) waiter->abandoned = true;
    }
    if (granted) co_return Guard(this);
    if (cancelled) throw boost::system::system_error(asio::error::operation_aborted);
    waiter->timer.expires_at(asio::steady_timer::time_point::max());
  }
}

void AsyncLock::unlock() {
  std::lock_guard<std::mutex> hold(mutex_);
  while (!waiters_.empty()) {
    auto next = waiters_.front();
    waiters_.pop_front();
    // This waiter's lock call ends by throwing, so a grant to it would never be released.
    if (next->abandoned) continue;
    next->granted = true;
    asio::post(next->executor, [next] { next->timer.cancel(); });
    return;
  }
  held_ = false;
}

}  // namespace cv
