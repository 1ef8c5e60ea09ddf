#include "app/components_end.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace cv {

namespace asio = boost::asio;

asio::awaitable<void> await_components_end(CoreState& core, rt::Wake& writer_done,
                                           std::chrono::steady_clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer limit(co_await asio::this_coro::executor, deadline);
  boost::system::error_code ec1, ec2;
  if (core.overlay_ended) {
    co_await (core.overlay_ended->wait(asio::redirect_error(asio::use_awaitable, ec1)) ||
              limit.async_wait(asio::redirect_error(asio::use_awaitable, ec2)));
  }
  core.overlay_events.reset();
  co_await (writer_done.wait(asio::redirect_error(asio::use_awaitable, ec1)) ||
            limit.async_wait(asio::redirect_error(asio::use_awaitable, ec2)));
}

}  // namespace cv
