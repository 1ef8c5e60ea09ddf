// The studio intake as the core starts it: each entry runs as a task of its
// own and reports over the core's channels.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <variant>

#include "common/live_event.h"
#include "runtime/channel.h"
#include "host/host_message.h"
#include "host/sidecar_message.h"

namespace cv::studio {

// What the connector hands the core: its live events and its reports in one
// queue, so they reach the host in the order the connector produced them.
using ConnectorOutput = std::variant<LiveEvent, SidecarMessage>;

boost::asio::awaitable<void> connector_task(std::string username, rt::Sender<ConnectorOutput> output);
boost::asio::awaitable<void> chat_send_task(std::uint64_t id, std::string text,
                                            rt::Sender<SidecarMessage> out);
boost::asio::awaitable<void> probe_native_task(std::uint64_t id, rt::Sender<SidecarMessage> out);
boost::asio::awaitable<void> mod_action_task(cmd::ModAction command, rt::Sender<SidecarMessage> out);
boost::asio::awaitable<void> webcast_fetch_task(cmd::WebcastFetch command,
                                                rt::Sender<SidecarMessage> out);

// Forgets the captured base query of the page's own web-API requests.
void clear_captured_base_params();

}  // namespace cv::studio
