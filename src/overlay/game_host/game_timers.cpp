/*
 * Runs the game host's waits and clock on one of two paths: the timers object in the state when
 * there is one, else Asio steady timers and now_ms. The default methods of GameTimers take the
 * real-time path too, so a subclass only has to override the sleep. A reply limit ends in
 * steady_reply_limit unless an override replaces it.
 */
#include "overlay/game_host/game_timers.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>

#include "common/clock.h"
#include "overlay/game_host/state.h"

namespace cv::overlay::game {

namespace asio = boost::asio;

std::uint64_t GameTimers::now() { return now_ms(); }

asio::awaitable<void> GameTimers::wait_point(std::string, WaitSite) { co_return; }

namespace {

asio::awaitable<std::function<void()>> steady_reply_limit(std::chrono::milliseconds limit,
                                                          std::function<void()> expire) {
  // The cancel owns the timer: once it goes, a wait not yet over ends aborted.
  auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, limit);
  // The handler does not hold the timer, so the cancel returned below is its only owner.
  // Cancelling or destroying the timer completes the wait with an error, and expire is then
  // skipped.
  timer->async_wait([expire = std::move(expire)](boost::system::error_code ec) {
    if (!ec) expire();
  });
  co_return [timer] { timer->cancel(); };
}

}  // namespace

asio::awaitable<void> game_sleep(OverlayServerState& state, std::chrono::milliseconds delay, WaitSite where) {
  if (state.timers) {
    co_await state.timers->sleep(delay, where);
    co_return;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
}

std::uint64_t game_now(const OverlayServerState& state) { return state.timers ? state.timers->now() : now_ms(); }

asio::awaitable<std::function<void()>> GameTimers::cloud_reply_limit(std::uint64_t, std::string,
                                                                     std::chrono::milliseconds limit,
                                                                     std::function<void()> expire, WaitSite) {
  return steady_reply_limit(limit, std::move(expire));
}

asio::awaitable<std::function<void()>> arm_cloud_reply_limit(OverlayServerState& state, std::uint64_t id,
                                                             std::string op, std::chrono::milliseconds limit,
                                                             std::function<void()> expire, WaitSite where) {
  if (state.timers) return state.timers->cloud_reply_limit(id, std::move(op), limit, std::move(expire), where);
  // The steady timer needs neither id nor op. It starts counting when the caller awaits the
  // result, as Asio coroutines start lazily.
  return steady_reply_limit(limit, std::move(expire));
}

}  // namespace cv::overlay::game
