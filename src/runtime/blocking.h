// The pool for blocking work (standard input and output, file reads,
// outbound HTTP): kept off the runtime's threads so a slow disk or pipe
// never stalls the service.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <type_traits>
#include <utility>

namespace cv::rt {

namespace asio = boost::asio;

// The most threads the pool grows to: room for several slow outbound
// requests without holding up stdout writes.
inline constexpr int kBlockingThreads = 8;

namespace detail {

// Process-wide; created on first use and never torn down, so a thread stuck
// in a write to a dead pipe cannot hold up the exit. It starts with no
// threads: they are added as work arrives, so a service that idles holds
// one or two, and start-up does not wait for eight to be created.
asio::thread_pool& blocking_pool();

// Every piece of work is counted in and out; one more thread joins when
// every thread there is may be busy.
void blocking_work_started();
void blocking_work_finished();

struct BlockingWorkScope {
  BlockingWorkScope() = default;
  BlockingWorkScope(BlockingWorkScope&& other) noexcept : counted(std::exchange(other.counted, false)) {}
  BlockingWorkScope& operator=(BlockingWorkScope&&) = delete;
  ~BlockingWorkScope() {
    if (counted) blocking_work_finished();
  }
  bool counted = true;
};

}  // namespace detail

// Runs `fn` on the blocking pool and forgets it.
template <typename F>
void post_blocking(F fn) {
  detail::blocking_work_started();
  asio::post(detail::blocking_pool(), [scope = detail::BlockingWorkScope{}, f = std::move(fn)]() mutable { f(); });
}

// Runs `fn` on the blocking pool; the caller resumes on its own executor.
template <typename F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(F fn) {
  using R = std::invoke_result_t<F>;
  // Named, not a temporary: g++ 12 destroys a temporary with a destructor
  // twice when it sits inside a co_await expression.
  auto body = [f = std::move(fn)]() mutable -> asio::awaitable<R> {
    detail::BlockingWorkScope scope;
    if constexpr (std::is_void_v<R>) {
      f();
      co_return;
    } else {
      co_return f();
    }
  };
  detail::blocking_work_started();
  // The work has no wait an abort could stop it at, so the caller's abort is
  // not passed down to it: the caller ends at its next wait once the work is
  // done. Passed down, the abort's signal would be raised on a pool thread
  // while the caller's thread may be tearing that signal down as the work
  // completes.
  co_return co_await asio::co_spawn(detail::blocking_pool().get_executor(), std::move(body),
                                    asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

}  // namespace cv::rt
