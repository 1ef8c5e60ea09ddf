// Opening a client WebSocket: name resolution, TCP, TLS verified against the
// system's roots for wss, and the upgrade, all inside one time limit. The open
// socket is a FrameTransport; callers must keep to one strand (or a
// single-threaded io_context), as its reader shares the caller's executor.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "wsclient/frame_transport.h"
#include "wsclient/ws_url.h"

namespace cv {

struct WsClientLimits {
  // From the first lookup to the end of the upgrade.
  std::chrono::milliseconds handshake{4000};
  // A longer message fails the read and closes the connection.
  std::size_t max_message = 8u << 20;
  // Frames read ahead of the owner; the reader pauses beyond this so a slow
  // owner slows the socket instead of growing memory.
  std::size_t max_queued_frames = 1024;
  // The same in bytes of text: the reader also pauses once the frames read
  // ahead hold this much (one frame of any size always fits).
  std::size_t max_queued_bytes = SIZE_MAX;
};

struct WsConnectError {
  bool timed_out = false;  // the handshake limit passed
  std::string message;     // the failing step's error text
};

using WsConnectResult = std::variant<std::shared_ptr<FrameTransport>, WsConnectError>;

// For wss the certificate must chain to a root of OpenSSL's default paths
// (so SSL_CERT_FILE and SSL_CERT_DIR apply) and name the host; SNI carries
// the host unless it is an IP address.
boost::asio::awaitable<WsConnectResult> ws_connect(WsEndpoint endpoint, WsClientLimits limits);

}  // namespace cv
