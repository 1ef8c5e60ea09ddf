// One WebSocket connection, entered after an accepted upgrade.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "net/detail/asio_strand.h"
#include "net/detail/connection_registry.h"
#include "net/detail/websocket_writers.h"
#include "net/http_exchange.h"

namespace cv::net::detail {

// Sends `handshake_response` first, then runs the connection for `handler`,
// whose on_open runs before this returns. Call on `server`: the handler's
// calls all come there. The connection leaves `registry` under
// `registry_id` when it is gone; `owner` keeps the registry alive until
// then. A registry's close_all() sends what the socket takes at once of
// the frames already queued, then closes it.
void start_websocket(boost::asio::ip::tcp::socket socket, std::string handshake_response,
                     std::shared_ptr<WebSocketHandler> handler, const WebSocketOptions& options,
                     StrandExecutor server, std::shared_ptr<WebSocketWriters> writers, std::shared_ptr<void> owner,
                     ConnectionRegistry& registry, std::uint64_t registry_id);

}  // namespace cv::net::detail
