// The game host's command loop: host commands and live events, one at a
// time, until the shutdown, which it then carries out.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <string_view>

#include "common/json.h"
#include "common/live_event.h"
#include "overlay/game_host/state.h"
#include "runtime/channel.h"

namespace cv::overlay::game {

inline constexpr std::string_view kServerShutdownEvent = "server:shutdown";
// {"reason": "desktop-stop", "at": at}: what every page is told before it is cut off.
Json server_shutdown_notice(std::uint64_t at);

// `stop_serving` stops the HTTP server and the socket timers; it is awaited
// as one step of the shutdown.
boost::asio::awaitable<void> run_command_loop(StatePtr state, rt::Receiver<LiveEvent> events,
                                              rt::Receiver<OverlayCommand> commands,
                                              std::function<boost::asio::awaitable<void>()> stop_serving);

// The host's set_sr_guard: enforce or observe, with its log line to the host.
boost::asio::awaitable<void> set_sr_guard_mode(OverlayServerState& state, bool enforce);

// The shutdown: every page told, every host task stopped, every cloud wait
// woken, every game's unsaved state handed to its store writer, the pages
// disconnected, then `stop_serving`.
boost::asio::awaitable<void> shut_down_host(OverlayServerState& state,
                                            const std::function<boost::asio::awaitable<void>()>& stop_serving);

}  // namespace cv::overlay::game
