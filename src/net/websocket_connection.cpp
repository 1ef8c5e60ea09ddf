// The WebSocket half of a connection: one reader coroutine feeding the
// handler and one writer coroutine draining the frame queue, both on the
// server's strand, as Beast allows one read and one write at a time. The
// writer sends whatever is queued as one batch, in one system call.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>

#include "net/detail/corked_stream.h"
#include "net/detail/websocket_run.h"

namespace cv::net::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
// Most gathered before a send; small enough to stay off mmap'd allocations.
constexpr std::size_t kBatchBytes = 64 * 1024;

using tcp = asio::ip::tcp;
using WsStream = websocket::stream<CorkedStream<tcp::socket>>;

class Connection final : public WebSocket, public std::enable_shared_from_this<Connection> {
 public:
  explicit Connection(tcp::socket socket)
      : ws_(CorkedStream<tcp::socket>(std::move(socket))), wake_(ws_.get_executor()) {}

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

  WsStream& ws() { return ws_; }

  void mark_closed() {
    closed_ = true;
    queue_.clear();
    wake_.cancel();
  }

  void abort() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).close(ignored);
    mark_closed();
  }

  asio::awaitable<void> write_loop() {
    auto self = shared_from_this();
    while (!closed_) {
      if (queue_.size() == 1) {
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
      if (!queue_.empty()) {
        // The batch is what is queued now; frames that arrive meanwhile wait
        // for the next one, so a busy emitter cannot grow a batch forever.
        std::size_t count = 0;
        std::size_t bytes = 0;
        for (const auto& f : queue_) {
          if (bytes >= kBatchBytes) break;
          bytes += f.data->size() + 10;  // payload and the largest frame header
          ++count;
        }
        auto& corked = ws_.next_layer();
        corked.cork(bytes);
        bool failed = false;
        while (count-- > 0 && !queue_.empty() && !closed_) {
          WsFrame frame = std::move(queue_.front());
          queue_.pop_front();
          ws_.binary(frame.binary);
          auto [ec, n] = co_await ws_.async_write(asio::buffer(*frame.data), kUseTuple);
          if (ec) {
            failed = true;
            break;
          }
        }
        corked.uncork();
        // One batch on the wire at a time: a slow reader fills its queue,
        // and the queue's bound drops what does not fit.
        co_await corked.flushed();
        if (failed || corked.error()) {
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
  WsStream ws_;
  asio::steady_timer wake_;
  std::deque<WsFrame> queue_;
  bool closing_ = false;
  bool closed_ = false;
  std::uint16_t close_code_ = 1000;
};

}  // namespace

asio::awaitable<void> run_websocket(tcp::socket socket, beast::http::request<beast::http::string_body> request,
                                    std::shared_ptr<WebSocketHandler> handler, WebSocketOptions options,
                                    ConnectionRegistry& registry, std::uint64_t registry_id) {
  struct Unregister {
    ConnectionRegistry& registry;
    std::uint64_t id;
    ~Unregister() { registry.remove(id); }
  } unregister{registry, registry_id};
  auto conn = std::make_shared<Connection>(std::move(socket));
  auto& ws = conn->ws();
  ws.set_option(websocket::stream_base::timeout{std::chrono::seconds(30), websocket::stream_base::none(), false});
  ws.read_message_max(options.max_message);
  ws.auto_fragment(false);
  std::weak_ptr<Connection> weak = conn;
  registry.replace(registry_id, [weak] {
    if (auto c = weak.lock()) c->abort();
  });

  {
    auto upgrade = std::move(request);  // not needed past the handshake
    auto [ec] = co_await ws.async_accept(upgrade, kUseTuple);
    if (ec) {
      conn->abort();
      co_return;
    }
  }
  handler->on_open(conn);
  asio::co_spawn(ws.get_executor(), conn->write_loop(), asio::detached);

  // Grows while a message is read; between messages at most `read_buffer`
  // bytes stay allocated, so idle connections stay small.
  beast::flat_buffer buffer;
  for (;;) {
    auto [rec, n] = co_await ws.async_read(buffer, kUseTuple);
    if (rec) break;
    std::string data = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    if (buffer.capacity() > options.read_buffer) buffer.shrink_to_fit();
    handler->on_message(std::move(data), ws.got_binary());
  }
  conn->mark_closed();
  handler->on_close();
}

}  // namespace cv::net::detail
