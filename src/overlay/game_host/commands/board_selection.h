// The board each game's board page shows: chosen by the host with
// "setActiveBoard", read with "getActiveBoard" (engine "overlayServer").
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "common/json.h"
#include "overlay/game_host/state.h"

namespace cv::overlay::game {

boost::asio::awaitable<Json> set_active_board(OverlayServerState& state, Json args);
Json get_active_board(OverlayServerState& state, const std::optional<std::string>& token, const Json& args);

}  // namespace cv::overlay::game
