// A ws:// or wss:// address taken apart into what a connection needs: where
// to connect, whether to speak TLS, and the request line's target.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cv {

struct WsEndpoint {
  std::string host;         // name or address, without IPv6 brackets
  std::uint16_t port = 0;
  std::string target = "/";  // path and query
  bool tls = false;
  // The Host header: the host as written, with the port unless the scheme's own.
  std::string host_header() const;
};

// Nothing, with `error` filled, for another scheme, a missing host or a bad port.
std::optional<WsEndpoint> parse_ws_url(std::string_view url, std::string* error = nullptr);

}  // namespace cv
