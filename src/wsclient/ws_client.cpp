// The only file of the WebSocket client that runs Beast and OpenSSL: the
// connection steps and the transport that reads ahead of its owner, one
// template over the plain and the TLS stream.
#include "wsclient/ws_client.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/execution/blocking.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/write.hpp>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <cstring>
#include <deque>

namespace cv {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// The stream under the WebSocket. Beast writes its own control frames (a
// pong, the close reply) from inside its reads, unaware of the frames the
// transport writes itself; the two take turns here, each write whole, so
// their bytes never interleave on the wire. Everything runs on one strand.
template <typename Next>
class TurnStream {
 public:
  using executor_type = typename Next::executor_type;
  using next_layer_type = Next;

  template <typename... Args>
  explicit TurnStream(Args&&... args) : next_(std::forward<Args>(args)...) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  Next& next_layer() noexcept { return next_; }
  const Next& next_layer() const noexcept { return next_; }

  template <typename Buffers, typename Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return next_.async_read_some(buffers, std::forward<Token>(token));
  }

  // Beast's writes: all of `buffers` within one turn.
  template <typename Buffers, typename Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_compose<Token, void(error_code, std::size_t)>(WholeWrite<Buffers>{this, buffers}, token,
                                                                      next_);
  }

  // Takes the turn when it is free; otherwise async_take_turn waits for it.
  bool try_take_turn() {
    if (busy_) return false;
    busy_ = true;
    return true;
  }

  // Completes once the turn is the caller's, or with operation_aborted when
  // the waiting operation is cancelled.
  template <typename Token>
  auto async_take_turn(Token&& token) {
    return asio::async_initiate<Token, void(error_code)>(
        [this](auto handler) {
          if (try_take_turn()) {
            complete(Handler(std::move(handler)), error_code{});
            return;
          }
          auto slot = asio::get_associated_cancellation_slot(handler);
          const auto id = ++next_waiter_;
          waiters_.push_back(Waiter{id, Handler(std::move(handler))});
          if (slot.is_connected()) {
            slot.assign([this, id](asio::cancellation_type type) {
              if (type != asio::cancellation_type::none) cancel_wait(id);
            });
          }
        },
        token);
  }

  // Passes the turn to the longest waiter.
  void end_turn() {
    busy_ = false;
    if (waiters_.empty()) return;
    busy_ = true;
    Handler next = std::move(waiters_.front().handler);
    waiters_.pop_front();
    complete(std::move(next), error_code{});
  }

 private:
  using Handler = asio::any_completion_handler<void(error_code)>;
  struct Waiter {
    unsigned long id;
    Handler handler;
  };

  template <typename Buffers>
  struct WholeWrite {
    enum class Step { Start, Turn, Written };
    TurnStream* s;
    Buffers buffers;
    Step step = Step::Start;

    template <typename Self>
    void operator()(Self& self, error_code ec = {}, std::size_t n = 0) {
      switch (step) {
        case Step::Start:
          if (s->try_take_turn()) {
            step = Step::Written;
            asio::async_write(s->next_, buffers, std::move(self));
          } else {
            step = Step::Turn;
            s->async_take_turn(std::move(self));
          }
          return;
        case Step::Turn:
          if (ec) {
            self.complete(ec, 0);
            return;
          }
          step = Step::Written;
          asio::async_write(s->next_, buffers, std::move(self));
          return;
        case Step::Written:
          s->end_turn();
          self.complete(ec, n);
          return;
      }
    }
  };

  // Never inline: the caller may be inside the operation being completed.
  void complete(Handler handler, error_code ec) {
    auto ex = asio::get_associated_executor(handler, next_.get_executor());
    asio::prefer(ex, asio::execution::blocking.never).execute([h = std::move(handler), ec]() mutable {
      std::move(h)(ec);
    });
  }

  void cancel_wait(unsigned long id) {
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
      if (it->id != id) continue;
      Handler handler = std::move(it->handler);
      waiters_.erase(it);
      complete(std::move(handler), asio::error::operation_aborted);
      return;
    }
  }

  Next next_;
  bool busy_ = false;
  std::deque<Waiter> waiters_;
  unsigned long next_waiter_ = 0;
};

template <typename Next>
void teardown(beast::role_type role, TurnStream<Next>& s, error_code& ec) {
  using beast::websocket::teardown;
  teardown(role, s.next_layer(), ec);
}

template <typename Next, typename TeardownHandler>
void async_teardown(beast::role_type role, TurnStream<Next>& s, TeardownHandler&& handler) {
  using beast::websocket::async_teardown;
  async_teardown(role, s.next_layer(), std::forward<TeardownHandler>(handler));
}

using PlainWs = websocket::stream<TurnStream<beast::tcp_stream>>;
using TlsWs = websocket::stream<TurnStream<beast::ssl_stream<beast::tcp_stream>>>;

// Appends one final, masked text frame. A client masks every frame with a
// key of its own (RFC 6455, section 5.3).
void append_masked_text_frame(std::string_view payload, const unsigned char* key, std::string& out) {
  const std::size_t n = payload.size();
  out.push_back(static_cast<char>(0x81));  // FIN, text
  if (n < 126) {
    out.push_back(static_cast<char>(0x80 | n));
  } else if (n <= 0xFFFF) {
    out.push_back(static_cast<char>(0x80 | 126));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xFF));
  } else {
    out.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((std::uint64_t(n) >> shift) & 0xFF));
  }
  out.append(reinterpret_cast<const char*>(key), 4);
  const std::size_t at = out.size();
  out.append(payload);
  char* p = out.data() + at;
  // Eight bytes at a time with the key repeated, then the tail.
  std::uint64_t wide;
  unsigned char key8[8];
  for (int i = 0; i < 8; ++i) key8[i] = key[i % 4];
  std::memcpy(&wide, key8, 8);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, p + i, 8);
    chunk ^= wide;
    std::memcpy(p + i, &chunk, 8);
  }
  for (; i < n; ++i) p[i] = static_cast<char>(p[i] ^ key[i % 4]);
}

// Throws when the awaiting coroutine has been cancelled, so a wait that was
// woken by cancellation does not look like an ordinary wake-up. Given the
// coroutine's own state: a coroutine of its own would cost an allocation on
// every frame.
void throw_if_cancelled(const asio::cancellation_state& state) {
  if (state.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
}

template <typename Ws>
class WsTransport final : public FrameTransport, public std::enable_shared_from_this<WsTransport<Ws>> {
 public:
  // `keep` holds what the stream refers to (the TLS context) for its lifetime.
  template <typename... Args>
  WsTransport(const asio::any_io_executor& ex, const WsClientLimits& limits, std::shared_ptr<void> keep,
              Args&&... args)
      : keep_(std::move(keep)),
        ws_(ex, std::forward<Args>(args)...),
        max_queued_(limits.max_queued_frames),
        max_queued_bytes_(limits.max_queued_bytes),
        arrived_(ex, Deadline::max()),
        room_(ex, Deadline::max()),
        write_turn_(ex, Deadline::max()) {}

  Ws& ws() { return ws_; }

  void start_reader() {
    // Runs inside the reads of read_loop, on the same executor.
    ws_.control_callback([this](websocket::frame_type, beast::string_view) { note_activity(); });
    asio::co_spawn(ws_.get_executor(), read_loop(this->shared_from_this()), asio::detached);
  }

  asio::awaitable<WireFrame> next(Deadline deadline) override {
    auto self = this->shared_from_this();
    for (;;) {
      if (!frames_.empty()) {
        WireFrame f{WireFrame::Kind::Text, std::move(frames_.front())};
        frames_.pop_front();
        queued_bytes_ -= f.text.size();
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
      error_code ec;
      co_await arrived_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      throw_if_cancelled(co_await asio::this_coro::cancellation_state);
    }
  }

  asio::awaitable<std::optional<std::string>> send_text(std::string text) override {
    auto self = this->shared_from_this();
    if (auto ended = co_await wait_write_turn()) co_return ended;
    WriteTurnEnd turn_end{this};
    auto [ec, n] = co_await ws_.async_write(asio::buffer(text), kTuple);
    (void)n;
    if (ec) co_return ec.message();
    co_return std::nullopt;
  }

  // The frames are made here, masked, into one buffer that goes to the
  // stream under the WebSocket as one write: one TLS write, not one a frame.
  asio::awaitable<std::optional<std::string>> send_texts(std::vector<std::string> texts) override {
    auto self = this->shared_from_this();
    if (texts.empty()) co_return std::nullopt;
    std::vector<unsigned char> keys(4 * texts.size());
    if (RAND_bytes(keys.data(), static_cast<int>(keys.size())) != 1) co_return std::string("no random mask keys");
    std::size_t size = 0;
    for (const auto& text : texts) size += text.size() + 14;
    std::string wire;
    wire.reserve(size);
    for (std::size_t i = 0; i < texts.size(); ++i) append_masked_text_frame(texts[i], &keys[4 * i], wire);
    texts.clear();

    if (auto ended = co_await wait_write_turn()) co_return ended;
    WriteTurnEnd turn_end{this};
    if (!ws_.is_open()) co_return std::string("closed");
    auto& turns = ws_.next_layer();
    if (!turns.try_take_turn()) {
      auto [ec] = co_await turns.async_take_turn(kTuple);
      if (ec) throw boost::system::system_error(ec);
    }
    struct StreamTurnEnd {
      typename Ws::next_layer_type& turns;
      ~StreamTurnEnd() { turns.end_turn(); }
    } stream_turn_end{turns};
    auto [ec, n] = co_await asio::async_write(turns.next_layer(), asio::buffer(wire), kTuple);
    (void)n;
    if (ec) co_return ec.message();
    co_return std::nullopt;
  }

  bool bytes_waiting() override {
    error_code ec;
    const auto n = beast::get_lowest_layer(ws_).socket().available(ec);
    return !ec && n > 0;
  }

  void close() override {
    if (!ended_) {
      ended_ = true;
      end_ = {WireFrame::Kind::Closed, {}};
    }
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    arrived_.cancel();
    room_.cancel();
    write_turn_.cancel();
  }

 private:
  // One sender at a time writes; later ones wait their turn. The timer's
  // expiry never changes, so waking one waiter cancels no other. The end's
  // text when the connection has ended.
  asio::awaitable<std::optional<std::string>> wait_write_turn() {
    while (writing_ && !ended_) {
      error_code ec;
      co_await write_turn_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      throw_if_cancelled(co_await asio::this_coro::cancellation_state);
    }
    if (ended_) co_return std::optional<std::string>(end_.kind == WireFrame::Kind::Error ? end_.text : "closed");
    writing_ = true;
    co_return std::nullopt;
  }

  struct WriteTurnEnd {
    WsTransport* t;
    ~WriteTurnEnd() {
      t->writing_ = false;
      t->write_turn_.cancel();
    }
  };

  static asio::awaitable<void> read_loop(std::shared_ptr<WsTransport> self) {
    beast::flat_buffer buffer;
    for (;;) {
      while (self->read_ahead_full() && !self->ended_) {
        self->room_.expires_at(Deadline::max());
        error_code ec;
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
        self->write_turn_.cancel();
        co_return;
      }
      if (self->ws_.got_text()) {
        self->frames_.push_back(beast::buffers_to_string(buffer.data()));
        self->queued_bytes_ += self->frames_.back().size();
        self->arrived_.cancel();
      } else {
        self->note_activity();
      }
      buffer.consume(buffer.size());
    }
  }

  bool read_ahead_full() const {
    return frames_.size() >= max_queued_ || (!frames_.empty() && queued_bytes_ >= max_queued_bytes_);
  }

  void note_activity() {
    activity_ = true;
    arrived_.cancel();
  }

  std::shared_ptr<void> keep_;
  Ws ws_;
  std::size_t max_queued_;
  std::size_t max_queued_bytes_;
  bool activity_ = false;       // a non-text frame arrived since the owner last looked
  asio::steady_timer arrived_;  // wakes the owner when a frame or the end arrives
  asio::steady_timer room_;     // wakes the reader when the owner has taken a frame
  asio::steady_timer write_turn_;  // wakes senders waiting for the write in progress
  bool writing_ = false;
  std::deque<std::string> frames_;
  std::size_t queued_bytes_ = 0;  // the text held in frames_
  bool ended_ = false;
  WireFrame end_;
};

WsConnectError failure(const error_code& ec) {
  if (ec == beast::error::timeout) return {true, ec.message()};
  return {false, ec.message()};
}

// The certificate check's own reason, which the handshake's error text lacks.
WsConnectError tls_failure(const error_code& ec, SSL* ssl) {
  WsConnectError out = failure(ec);
  const long verify = SSL_get_verify_result(ssl);
  if (!out.timed_out && verify != X509_V_OK) {
    out.message += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
  }
  return out;
}

struct Resolved {
  tcp::resolver::results_type results;
  std::optional<tcp::endpoint> address;  // the host was an address: no lookup
};

// The lookup has no time limit of its own; a timer cancels it at `deadline`.
asio::awaitable<std::variant<Resolved, WsConnectError>> resolve(const WsEndpoint& ep, Deadline deadline) {
  auto ex = co_await asio::this_coro::executor;
  error_code aec;
  auto address = asio::ip::make_address(ep.host, aec);
  if (!aec) co_return Resolved{{}, tcp::endpoint(address, ep.port)};
  auto resolver = std::make_shared<tcp::resolver>(ex);
  auto timed_out = std::make_shared<bool>(false);
  auto limit = std::make_shared<asio::steady_timer>(ex, deadline);
  limit->async_wait([resolver, timed_out](const error_code& ec) {
    if (ec) return;
    *timed_out = true;
    resolver->cancel();
  });
  auto [ec, results] = co_await resolver->async_resolve(ep.host, std::to_string(ep.port), kTuple);
  limit->cancel();
  if (*timed_out) co_return WsConnectError{true, "name lookup timed out"};
  if (ec) co_return WsConnectError{false, ec.message()};
  co_return Resolved{std::move(results), std::nullopt};
}

// Nagle's algorithm is off: a small frame written while an earlier one is
// unacknowledged would otherwise wait for the peer's delayed ACK (40 ms).
asio::awaitable<error_code> connect_tcp(beast::tcp_stream& stream, const Resolved& where) {
  error_code ec;
  if (where.address) {
    std::tie(ec) = co_await stream.async_connect(*where.address, kTuple);
  } else {
    tcp::endpoint ep;
    std::tie(ec, ep) = co_await stream.async_connect(where.results, kTuple);
  }
  if (ec) co_return ec;
  error_code ignored;
  stream.socket().set_option(tcp::no_delay(true), ignored);
  co_return ec;
}

template <typename Ws>
void configure(Ws& ws, const WsClientLimits& limits) {
  ws.read_message_max(limits.max_message);
  ws.text(true);
}

// After the upgrade the socket's own expiry is off (Beast's rule for
// WebSocket streams) and the stream's close handshake gets the same limit.
template <typename Ws>
void opened(Ws& ws, const WsClientLimits& limits) {
  beast::get_lowest_layer(ws).expires_never();
  websocket::stream_base::timeout t{};
  t.handshake_timeout = limits.handshake;
  t.idle_timeout = websocket::stream_base::none();
  t.keep_alive_pings = false;
  ws.set_option(t);
}

}  // namespace

asio::awaitable<WsConnectResult> ws_connect(WsEndpoint ep, WsClientLimits limits) {
  auto ex = co_await asio::this_coro::executor;
  const Deadline deadline = SteadyClock::now() + limits.handshake;
  auto resolved = co_await resolve(ep, deadline);
  if (auto* e = std::get_if<WsConnectError>(&resolved)) co_return *e;
  const auto& where = std::get<Resolved>(resolved);

  if (!ep.tls) {
    auto transport = std::make_shared<WsTransport<PlainWs>>(ex, limits, nullptr);
    auto& tcp_layer = beast::get_lowest_layer(transport->ws());
    tcp_layer.expires_at(deadline);
    if (auto ec = co_await connect_tcp(tcp_layer, where)) co_return failure(ec);
    configure(transport->ws(), limits);
    auto [hec] = co_await transport->ws().async_handshake(ep.host_header(), ep.target, kTuple);
    if (hec) co_return failure(hec);
    opened(transport->ws(), limits);
    transport->start_reader();
    co_return std::shared_ptr<FrameTransport>(std::move(transport));
  }

  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  error_code cec;
  ctx->set_default_verify_paths(cec);
  if (cec) co_return failure(cec);
  ctx->set_verify_mode(ssl::verify_peer);
  auto transport = std::make_shared<WsTransport<TlsWs>>(ex, limits, ctx, *ctx);
  auto& tls_stream = transport->ws().next_layer().next_layer();
  SSL* ssl_handle = tls_stream.native_handle();
  error_code aec;
  asio::ip::make_address(ep.host, aec);
  if (aec) {
    // Names only: SNI never carries an address.
    if (SSL_set_tlsext_host_name(ssl_handle, ep.host.c_str()) != 1 || SSL_set1_host(ssl_handle, ep.host.c_str()) != 1) {
      co_return WsConnectError{false, "cannot set the TLS host name"};
    }
  } else if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_handle), ep.host.c_str()) != 1) {
    co_return WsConnectError{false, "cannot set the TLS host address"};
  }
  auto& tcp_layer = beast::get_lowest_layer(transport->ws());
  tcp_layer.expires_at(deadline);
  if (auto ec = co_await connect_tcp(tcp_layer, where)) co_return failure(ec);
  auto [tec] = co_await tls_stream.async_handshake(ssl::stream_base::client, kTuple);
  if (tec) co_return tls_failure(tec, ssl_handle);
  configure(transport->ws(), limits);
  auto [hec] = co_await transport->ws().async_handshake(ep.host_header(), ep.target, kTuple);
  if (hec) co_return failure(hec);
  opened(transport->ws(), limits);
  transport->start_reader();
  co_return std::shared_ptr<FrameTransport>(std::move(transport));
}

}  // namespace cv
