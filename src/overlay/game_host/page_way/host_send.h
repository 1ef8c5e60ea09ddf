// The game host's sends to the host. Everything it says goes through the
// host outbox (host_outbox.h), moved on into the host channel by one task in
// order, and is lost once the writer has gone.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "common/json.h"
#include "host/sidecar_message.h"
#include "overlay/game_host/wait_site.h"

namespace cv::overlay::game {

struct OverlayServerState;

// These never wait: a full outbox drops superseded state or its oldest
// droppable message, and reports the count to the host once it has room.
void post_host(OverlayServerState& state, SidecarMessage message);
// `keep` stays with the event until it is written or dropped.
void relay_host_event(OverlayServerState& state, std::string channel, Json data,
                      std::shared_ptr<const void> keep = nullptr);
// The same, for coroutines that send in turn with their other steps.
boost::asio::awaitable<void> send_host(OverlayServerState& state, SidecarMessage message);
boost::asio::awaitable<void> send_host_event(OverlayServerState& state, std::string channel, Json data);
// What the host is owed (a query's answer, a request it relays, a result
// that is reported once): never dropped. Waits only while the outbox holds
// its bound of such messages, which only the host's own commands fill.
boost::asio::awaitable<void> answer_host(OverlayServerState& state, SidecarMessage message,
                                        WaitSite where = WaitSite::current());
boost::asio::awaitable<void> answer_host_event(OverlayServerState& state, std::string channel, Json data,
                                              WaitSite where = WaitSite::current());
// Returns once everything queued for the host was handed to the host
// channel, lost with the writer, or given up after a bound while the host
// does not read. For the end of the shutdown.
boost::asio::awaitable<void> drain_host_outbox(OverlayServerState& state);

}  // namespace cv::overlay::game
