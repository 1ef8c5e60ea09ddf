// overlay_broadcast: the desktop host drives the pages of a preset (settings,
// dashboard buttons) or of every preset (any event, popups, vouch badges).
// Nothing is answered; an unknown method is ignored.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <string>

#include "common/json.h"
#include "overlay/game_host/state.h"

namespace cv::overlay::game {

// Presets whose settings the host's broadcasts keep for later pages; past it
// a new preset takes the place of the first in token order.
inline constexpr std::size_t kMaxBroadcastSettings = 16'384;

boost::asio::awaitable<void> handle_overlay_broadcast(OverlayServerState& state, std::string method, Json args);

// The "overlay:control" payload: "removeEntry:<id>" split into command and
// slice id, then the members of "data" over it.
Json overlay_control_payload(const Json& args);

}  // namespace cv::overlay::game
