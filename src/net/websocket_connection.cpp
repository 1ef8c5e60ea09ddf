// The WebSocket half of a connection: one reader coroutine feeding the
// handler and one writer coroutine draining the frame queue, both on the
// server's strand, as Beast allows one read and one write at a time.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>

#include "net/detail/websocket_run.h"

namespace cv::net::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

class Connection final : public WebSocket, public std::enable_shared_from_this<Connection> {
 public:
  explicit Connection(beast::tcp_stream stream) : ws_(std::move(stream)), wake_(ws_.get_executor()) {}

  bool send(WsFrame frame) override {
    if (closing_ || closed_) return false;
    queue_.push_back(std::move(frame));
    wake_.cancel();
    return true;
  }

  void close(std::uint16_t code) override {
    if (closing_ || closed_) return;
    closing_ = true;
    close_code_ = code;
    wake_.cancel();
  }

  std::size_t queued() const override { return queue_.size(); }

  websocket::stream<beast::tcp_stream>& ws() { return ws_; }

  void mark_closed() {
    closed_ = true;
    queue_.clear();
    wake_.cancel();
  }

  void abort() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    mark_closed();
  }

  asio::awaitable<void> write_loop() {
    auto self = shared_from_this();
    while (!closed_) {
      if (!queue_.empty()) {
        WsFrame frame = std::move(queue_.front());
        queue_.pop_front();
        ws_.binary(frame.binary);
        auto [ec, n] = co_await ws_.async_write(asio::buffer(*frame.data), kUseTuple);
        if (ec) {
          abort();
          break;
        }
        continue;
      }
      if (closing_) {
        co_await ws_.async_close(websocket::close_reason(close_code_), kUseTuple);
        break;
      }
      wake_.expires_at(asio::steady_timer::time_point::max());
      co_await wake_.async_wait(kUseTuple);
    }
  }

 private:
  websocket::stream<beast::tcp_stream> ws_;
  asio::steady_timer wake_;
  std::deque<WsFrame> queue_;
  bool closing_ = false;
  bool closed_ = false;
  std::uint16_t close_code_ = 1000;
};

}  // namespace

asio::awaitable<void> run_websocket(beast::tcp_stream stream,
                                    beast::http::request<beast::http::string_body> request,
                                    std::shared_ptr<WebSocketHandler> handler, WebSocketOptions options,
                                    ConnectionRegistry& registry, std::uint64_t registry_id) {
  stream.expires_never();
  auto conn = std::make_shared<Connection>(std::move(stream));
  auto& ws = conn->ws();
  ws.set_option(websocket::stream_base::timeout{std::chrono::seconds(30), websocket::stream_base::none(), false});
  ws.read_message_max(options.max_message);
  ws.auto_fragment(false);
  std::weak_ptr<Connection> weak = conn;
  registry.replace(registry_id, [weak] {
    if (auto c = weak.lock()) c->abort();
  });

  auto [ec] = co_await ws.async_accept(request, kUseTuple);
  if (ec) {
    conn->abort();
    co_return;
  }
  handler->on_open(conn);
  asio::co_spawn(ws.get_executor(), conn->write_loop(), asio::detached);

  beast::flat_buffer buffer;
  buffer.reserve(options.read_buffer);
  for (;;) {
    auto [rec, n] = co_await ws.async_read(buffer, kUseTuple);
    if (rec) break;
    std::string data = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    handler->on_message(std::move(data), ws.got_binary());
  }
  conn->mark_closed();
  handler->on_close();
}

}  // namespace cv::net::detail
