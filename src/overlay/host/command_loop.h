// The game host's command loop: host commands and live events, one at a
// time, until the shutdown, which it then carries out.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>

#include "common/live_event.h"
#include "overlay/host/state.h"
#include "runtime/channel.h"

namespace cv::overlay::host {

// `stop_serving` stops the HTTP server and the socket timers; it is awaited
// as one step of the shutdown.
boost::asio::awaitable<void> run_command_loop(HostPtr state, rt::Receiver<LiveEvent> events,
                                              rt::Receiver<OverlayCommand> commands,
                                              std::function<boost::asio::awaitable<void>()> stop_serving);

}  // namespace cv::overlay::host
