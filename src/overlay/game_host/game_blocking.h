// Blocking work the game strand waits for (a file written on the blocking
// pool): with the state's timers (game_timers.h) the work is a point they
// are told of and then runs in place, so a test that steps the strand keeps
// every wait under its control; without them it runs on the blocking pool.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>
#include <type_traits>
#include <utility>

#include "overlay/game_host/state.h"
#include "runtime/blocking.h"

namespace cv::overlay::game {

template <typename F>
boost::asio::awaitable<std::invoke_result_t<F>> game_blocking(OverlayServerState& state, std::string label, F fn,
                                                             WaitSite where = WaitSite::current()) {
  if (!state.timers) co_return co_await rt::run_blocking(std::move(fn));
  co_await state.timers->wait_point(std::move(label), where);
  co_return fn();
}

}  // namespace cv::overlay::game
