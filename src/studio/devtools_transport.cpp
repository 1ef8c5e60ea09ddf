// The network side of the DevTools client, and the only place that uses
// Beast: the HTTP GET on the endpoint and the WebSocket of a session.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <memory>

#include "studio/devtools.h"

namespace cv {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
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

// Throws when the awaiting coroutine has been cancelled, so a wait that was
// woken by cancellation does not look like an ordinary wake-up.
Awaitable<void> throw_if_cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
}

class WsTransport final : public FrameTransport, public std::enable_shared_from_this<WsTransport> {
 public:
  explicit WsTransport(const asio::any_io_executor& ex)
      : ws_(ex), arrived_(ex, Deadline::max()), room_(ex, Deadline::max()) {}

  websocket::stream<beast::tcp_stream>& ws() { return ws_; }

  void start_reader() {
    // Runs inside the reads of read_loop, on the same executor.
    ws_.control_callback([this](websocket::frame_type, beast::string_view) { note_activity(); });
    asio::co_spawn(ws_.get_executor(), read_loop(shared_from_this()), asio::detached);
  }

  Awaitable<WireFrame> next(Deadline deadline) override {
    auto self = shared_from_this();
    for (;;) {
      if (!frames_.empty()) {
        WireFrame f{WireFrame::Kind::Text, std::move(frames_.front())};
        frames_.pop_front();
        room_.cancel();
        co_return f;
      }
      if (activity_) {
        activity_ = false;
        co_return WireFrame{WireFrame::Kind::Activity, {}};
      }
      if (ended_) co_return end_;
      if (SteadyClock::now() >= deadline) co_return WireFrame{WireFrame::Kind::TimedOut, {}};
      arrived_.expires_at(deadline);
      boost::system::error_code ec;
      co_await arrived_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      co_await throw_if_cancelled();
    }
  }

  Awaitable<std::optional<std::string>> send_text(std::string text) override {
    auto self = shared_from_this();
    if (ended_) co_return std::optional<std::string>(end_.kind == WireFrame::Kind::Error ? end_.text : "closed");
    auto [ec, n] = co_await ws_.async_write(asio::buffer(text), kTuple);
    (void)n;
    if (ec) co_return ec.message();
    co_return std::nullopt;
  }

  void close() override {
    if (!ended_) {
      ended_ = true;
      end_ = {WireFrame::Kind::Closed, {}};
    }
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    arrived_.cancel();
    room_.cancel();
  }

 private:
  static Awaitable<void> read_loop(std::shared_ptr<WsTransport> self) {
    beast::flat_buffer buffer;
    for (;;) {
      while (self->frames_.size() >= kMaxQueuedFrames && !self->ended_) {
        self->room_.expires_at(Deadline::max());
        boost::system::error_code ec;
        co_await self->room_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      if (self->ended_) co_return;
      auto [ec, n] = co_await self->ws_.async_read(buffer, kTuple);
      (void)n;
      if (self->ended_) co_return;
      if (ec) {
        self->ended_ = true;
        if (ec == websocket::error::closed || ec == asio::error::eof ||
            ec == http::error::end_of_stream) {
          self->end_ = {WireFrame::Kind::Closed, {}};
        } else {
          self->end_ = {WireFrame::Kind::Error, ec.message()};
        }
        self->arrived_.cancel();
        co_return;
      }
      if (self->ws_.got_text()) {
        self->frames_.push_back(beast::buffers_to_string(buffer.data()));
        self->arrived_.cancel();
      } else {
        self->note_activity();
      }
      buffer.consume(buffer.size());
    }
  }

  void note_activity() {
    activity_ = true;
    arrived_.cancel();
  }

  websocket::stream<beast::tcp_stream> ws_;
  bool activity_ = false;       // a non-text frame arrived since the owner last looked
  asio::steady_timer arrived_;  // wakes the owner when a frame or the end arrives
  asio::steady_timer room_;     // wakes the reader when the owner has taken a frame
  std::deque<std::string> frames_;
  bool ended_ = false;
  WireFrame end_;
};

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
  const std::string target = url.substr(url.find('/', 5));

  auto ex = co_await asio::this_coro::executor;
  auto transport = std::make_shared<WsTransport>(ex);
  auto& tcp_layer = beast::get_lowest_layer(transport->ws());
  tcp_layer.expires_after(kHandshakeLimit);
  auto failed = [](const boost::system::error_code& ec) -> Failure {
    if (ec == beast::error::timeout) return Failure{"ws_timeout"};
    return Failure{"ws_connect:" + ec.message()};
  };
  auto [cec] = co_await tcp_layer.async_connect(devtools_endpoint(), kTuple);
  if (cec) co_return failed(cec);
  transport->ws().read_message_max(kMaxFrameBytes);
  auto [hec] = co_await transport->ws().async_handshake(host_header(), target, kTuple);
  if (hec) co_return failed(hec);
  tcp_layer.expires_never();
  transport->ws().text(true);
  transport->start_reader();
  co_return DevToolsSession(std::move(transport));
}

}  // namespace cv
