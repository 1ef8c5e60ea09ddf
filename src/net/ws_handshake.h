// The server's answer to a WebSocket upgrade request: the 101 response that
// opens the connection, or the error response that refuses it (a missing
// key or host, a version other than 13).
#pragma once

#include <string>
#include <variant>

#include "net/http_message.h"

namespace cv::net {

struct WsAccept {
  std::string response;  // the complete 101 response, ready to send
};

// `request` must be an upgrade request (HttpRequest::websocket_upgrade).
std::variant<WsAccept, HttpResponse> ws_handshake(const HttpRequest& request);

}  // namespace cv::net
