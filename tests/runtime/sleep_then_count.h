// A task body for runtime tests: sleeps, then counts that it woke. An
// aborted sleep never counts.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>

namespace cv::rt {

inline boost::asio::awaitable<void> sleep_then_count(std::chrono::milliseconds delay, std::atomic<int>& woke) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
  co_await timer.async_wait(boost::asio::use_awaitable);
  ++woke;
}

}  // namespace cv::rt
