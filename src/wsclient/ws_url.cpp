// Reading a WebSocket address. User-info and fragments have no place in a
// WebSocket request and are refused rather than guessed at.
#include "wsclient/ws_url.h"

#include <charconv>

namespace cv {

namespace {

std::optional<WsEndpoint> fail(std::string* error, const char* text) {
  if (error) *error = text;
  return std::nullopt;
}

}  // namespace

std::string WsEndpoint::host_header() const {
  std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port != (tls ? 443 : 80)) out += ":" + std::to_string(port);
  return out;
}

std::optional<WsEndpoint> parse_ws_url(std::string_view url, std::string* error) {
  WsEndpoint ep;
  if (url.substr(0, 6) == "wss://") {
    ep.tls = true;
    url.remove_prefix(6);
  } else if (url.substr(0, 5) == "ws://") {
    url.remove_prefix(5);
  } else {
    return fail(error, "not a ws:// or wss:// address");
  }
  if (url.find('#') != std::string_view::npos) return fail(error, "address with a fragment");
  const auto target_at = url.find_first_of("/?");
  std::string_view authority = url.substr(0, target_at);
  if (target_at != std::string_view::npos) {
    ep.target = std::string(url.substr(target_at));
    if (ep.target.front() == '?') ep.target.insert(0, "/");
  }
  if (authority.find('@') != std::string_view::npos) return fail(error, "address with user info");
  std::string_view port_text;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return fail(error, "unclosed IPv6 address");
    ep.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail(error, "bad port");
      port_text = after.substr(1);
      if (port_text.empty()) return fail(error, "bad port");
    }
  } else {
    const auto colon = authority.find(':');
    ep.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port_text = authority.substr(colon + 1);
      if (port_text.empty()) return fail(error, "bad port");
    }
  }
  if (ep.host.empty()) return fail(error, "address without a host");
  ep.port = ep.tls ? 443 : 80;
  if (!port_text.empty()) {
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (ec != std::errc() || ptr != port_text.data() + port_text.size() || value == 0 || value > 65535) {
      return fail(error, "bad port");
    }
    ep.port = static_cast<std::uint16_t>(value);
  }
  return ep;
}

}  // namespace cv
