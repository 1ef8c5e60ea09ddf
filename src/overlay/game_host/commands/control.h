// game_control: the host drives a game of a preset. Never answered.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "overlay/game_host/state.h"

namespace cv::overlay::game {

boost::asio::awaitable<void> handle_game_control(OverlayServerState& state, cmd::GameControl control);

}  // namespace cv::overlay::game
