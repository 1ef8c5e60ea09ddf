// The game tick: every 200 ms one pass over the games' clocks, endings and
// saves, each game's outputs performed by its runner.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>

#include "overlay/game_host/state.h"

namespace cv::overlay::game {

// Runs until aborted.
boost::asio::awaitable<void> run_game_tick(StatePtr state);
// One pass at `now`.
boost::asio::awaitable<void> run_tick_pass(OverlayServerState& state, std::uint64_t now);

}  // namespace cv::overlay::game
