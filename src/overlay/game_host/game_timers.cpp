#include "overlay/game_host/game_timers.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/clock.h"
#include "overlay/game_host/state.h"

namespace cv::overlay::game {

namespace asio = boost::asio;

std::uint64_t GameTimers::now() { return now_ms(); }

asio::awaitable<void> GameTimers::wait_point(std::string) { co_return; }

asio::awaitable<void> game_sleep(OverlayServerState& state, std::chrono::milliseconds delay) {
  if (state.timers) {
    co_await state.timers->sleep(delay);
    co_return;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
}

std::uint64_t game_now(const OverlayServerState& state) { return state.timers ? state.timers->now() : now_ms(); }

}  // namespace cv::overlay::game
