#include "overlay/game_host/game_timers.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "overlay/game_host/state.h"

namespace cv::overlay::game {

namespace asio = boost::asio;

asio::awaitable<void> game_sleep(OverlayServerState& state, std::chrono::milliseconds delay) {
  if (state.timers) {
    co_await state.timers->sleep(delay);
    co_return;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace cv::overlay::game
