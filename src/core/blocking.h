// The pool for blocking work (standard input and output, file reads,
// outbound HTTP): kept off the two runtime workers so a slow disk or pipe
// never stalls the service.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <type_traits>
#include <utility>

namespace cv::rt {

namespace asio = boost::asio;

// Process-wide; created on first use and never torn down, so a thread stuck
// in a write to a dead pipe cannot hold up the exit.
asio::thread_pool& blocking_pool();

// Runs `fn` on the blocking pool; the caller resumes on its own executor.
template <typename F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(F fn) {
  using R = std::invoke_result_t<F>;
  // Named, not a temporary: g++ 12 destroys a temporary with a destructor
  // twice when it sits inside a co_await expression.
  auto body = [f = std::move(fn)]() mutable -> asio::awaitable<R> {
    if constexpr (std::is_void_v<R>) {
      f();
      co_return;
    } else {
      co_return f();
    }
  };
  co_return co_await asio::co_spawn(blocking_pool().get_executor(), std::move(body), asio::use_awaitable);
}

}  // namespace cv::rt
