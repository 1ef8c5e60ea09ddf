// The WebSocket half of a connection, entered after an accepted upgrade. It
// removes `registry_id` from `registry` when the connection is gone.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <memory>

#include "net/detail/connection_registry.h"
#include "net/http_exchange.h"

namespace cv::net::detail {

boost::asio::awaitable<void> run_websocket(boost::asio::ip::tcp::socket socket,
                                           boost::beast::http::request<boost::beast::http::string_body> request,
                                           std::shared_ptr<WebSocketHandler> handler, WebSocketOptions options,
                                           ConnectionRegistry& registry, std::uint64_t registry_id);

}  // namespace cv::net::detail
