// The service's runtime for a test: two threads running tasks until the
// test ends. A test ends its relays and workers first, so the threads can
// finish.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <thread>
#include <vector>


namespace cv::relay {

class TestRuntime {
 public:
  TestRuntime() {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~TestRuntime() {
    guard_.reset();
    // A task that does not end would hang the test; give up on it instead.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!io_.stopped() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  boost::asio::any_io_executor ex() { return io_.get_executor(); }

  // Runs `body` on the runtime and waits for its result.
  template <typename T>
  T block_on(boost::asio::awaitable<T> body) {
    return boost::asio::co_spawn(boost::asio::make_strand(io_), std::move(body), boost::asio::use_future).get();
  }

 private:
  boost::asio::io_context io_{2};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_{io_.get_executor()};
  std::vector<std::thread> threads_;
};

}  // namespace cv::relay
