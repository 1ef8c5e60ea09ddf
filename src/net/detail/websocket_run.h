// The WebSocket half of a connection, entered after an accepted upgrade.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <memory>

#include "net/detail/connection_registry.h"
#include "net/http_exchange.h"

namespace cv::net::detail {

boost::asio::awaitable<void> run_websocket(boost::beast::tcp_stream stream,
                                           boost::beast::http::request<boost::beast::http::string_body> request,
                                           std::shared_ptr<WebSocketHandler> handler, WebSocketOptions options,
                                           ConnectionRegistry& registry, std::uint64_t registry_id);

}  // namespace cv::net::detail
