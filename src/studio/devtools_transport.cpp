// The network side of the DevTools client: the HTTP GET on the endpoint, and
// the WebSocket of a session through the shared client, held to loopback.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <variant>

#include "studio/devtools.h"
#include "wsclient/ws_client.h"

namespace cv {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kHttpLimit = std::chrono::seconds(2);
constexpr auto kHandshakeLimit = std::chrono::seconds(4);
// Frames read ahead of the session's owner; the reader pauses beyond this so a
// slow owner slows the socket instead of growing memory.
constexpr std::size_t kMaxQueuedFrames = 1024;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

tcp::endpoint devtools_endpoint() {
  return {asio::ip::make_address(kDevToolsHost), kDevToolsPort};
}

std::string host_header() { return std::string(kDevToolsHost) + ":" + std::to_string(kDevToolsPort); }

}  // namespace

Awaitable<Result<std::string>> devtools_http_get(std::string path) {
  auto ex = co_await asio::this_coro::executor;
  beast::tcp_stream stream(ex);
  // One expiry for connect, write and read together: a 2-second total limit.
  stream.expires_after(kHttpLimit);
  auto [cec] = co_await stream.async_connect(devtools_endpoint(), kTuple);
  if (cec) co_return Failure{cec.message()};

  http::request<http::empty_body> req{http::verb::get, path, 11};
  req.set(http::field::host, host_header());
  auto [wec, wn] = co_await http::async_write(stream, req, kTuple);
  (void)wn;
  if (wec) co_return Failure{wec.message()};

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(kMaxListingBytes);
  auto [rec, rn] = co_await http::async_read(stream, buffer, parser, kTuple);
  (void)rn;
  if (rec) co_return Failure{rec.message()};
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  co_return utf8_lossy(parser.get().body());
}

Awaitable<Result<DevToolsSession>> cdp_ws_connect(std::string url) {
  if (!is_local_devtools_ws_url(url)) co_return Failure{"ws_connect:not a local DevTools address"};
  WsEndpoint endpoint;
  endpoint.host = kDevToolsHost;
  endpoint.port = kDevToolsPort;
  endpoint.target = url.substr(url.find('/', 5));
  WsClientLimits limits;
  limits.handshake = kHandshakeLimit;
  limits.max_message = kMaxFrameBytes;
  limits.max_queued_frames = kMaxQueuedFrames;
  auto result = co_await ws_connect(std::move(endpoint), limits);
  if (auto* e = std::get_if<WsConnectError>(&result)) {
    if (e->timed_out) co_return Failure{"ws_timeout"};
    co_return Failure{"ws_connect:" + e->message};
  }
  co_return DevToolsSession(std::move(std::get<std::shared_ptr<FrameTransport>>(result)));
}

}  // namespace cv
