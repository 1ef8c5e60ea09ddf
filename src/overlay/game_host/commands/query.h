// game_query: the host reads the games and the overlay server; every query
// is answered exactly once with game_query_result.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "overlay/game_host/state.h"

namespace cv::overlay::game {

boost::asio::awaitable<void> handle_game_query(OverlayServerState& state, cmd::GameQuery query);

}  // namespace cv::overlay::game
