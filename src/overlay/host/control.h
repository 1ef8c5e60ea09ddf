// game_control: the host drives a game of a preset. Never answered.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "overlay/host/state.h"

namespace cv::overlay::host {

boost::asio::awaitable<void> handle_game_control(OverlayServerState& state, cmd::GameControl control);

}  // namespace cv::overlay::host
