// Live events the service core passes to the game host: gifts, likes,
// follows, chat and room updates that drive the games of the presets.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "common/live_event.h"
#include "overlay/host/state.h"

namespace cv::overlay::host {

boost::asio::awaitable<void> handle_live_event(OverlayServerState& state, LiveEvent event);

}  // namespace cv::overlay::host
