// Accept loop and the HTTP half of each connection: read a request, hand it
// to the handler, wait for its answer (which may come much later), write it.
#include "net/http_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <optional>
#include <variant>

#include "net/detail/asio_strand.h"
#include "net/detail/connection_registry.h"
#include "net/detail/websocket_link.h"
#include "net/ws_handshake.h"

namespace cv::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Awaited calls return their error code in a tuple instead of throwing, so a peer that hangs up is
// an ordinary branch in the loops below.
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
using BeastRequest = http::request<http::string_body>;

// Copies into strings of its own, so handlers don't depend on the Beast message, which serve()
// still needs for version, method and keep-alive. A header sent twice stays two entries.
HttpRequest to_request(const BeastRequest& msg) {
  HttpRequest out;
  out.method = std::string(msg.method_string());
  out.target = std::string(msg.target());
  for (const auto& field : msg) {
    out.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  out.body = msg.body();
  out.websocket_upgrade = beast::websocket::is_upgrade(msg);
  return out;
}

// The one exchange of a request. Lives on the strand; respond() hops there.
class Exchange final : public HttpExchange, public std::enable_shared_from_this<Exchange> {
 public:
  Exchange(HttpRequest request, StrandExecutor executor, std::shared_ptr<asio::steady_timer> wake)
      : request_(std::move(request)), executor_(std::move(executor)), wake_(std::move(wake)) {}

  const HttpRequest& request() const override { return request_; }

  void respond(HttpResponse response) override {
    if (!executor_.running_in_this_thread()) {
      // The captured pointer keeps the exchange alive until the strand runs this. Since respond()
      // tests done_ only there, answers racing from several threads need no lock.
      asio::post(executor_, [self = shared_from_this(), r = std::move(response)]() mutable {
        self->respond(std::move(r));
      });
      return;
    }
    // The first answer wins; a later one is dropped silently.
    if (done_) return;
    done_ = true;
    response_ = std::move(response);
    // Resumes serve() if it is waiting. When the handler answers before it returns, nothing waits
    // yet and this has no effect; serve() then sees done() and skips the wait.
    wake_->cancel();
  }

  // Unlike respond() this does not hop, so call it on the strand. For a request that is no upgrade
  // it does nothing, and the exchange still needs a respond(). `handler` must not be null: serve()
  // tells an upgrade from a plain answer by it.
  void accept_websocket(std::shared_ptr<WebSocketHandler> handler, WebSocketOptions options) override {
    if (done_ || !request_.websocket_upgrade) return;
    done_ = true;
    ws_handler_ = std::move(handler);
    ws_options_ = options;
    wake_->cancel();
  }

  bool done() const { return done_; }
  std::optional<HttpResponse>& response() { return response_; }
  std::shared_ptr<WebSocketHandler>& ws_handler() { return ws_handler_; }
  const WebSocketOptions& ws_options() const { return ws_options_; }

 private:
  HttpRequest request_;
  StrandExecutor executor_;
  std::shared_ptr<asio::steady_timer> wake_;
  bool done_ = false;
  std::optional<HttpResponse> response_;
  std::shared_ptr<WebSocketHandler> ws_handler_;
  WebSocketOptions ws_options_;
};

http::response<http::string_body> to_beast(HttpResponse& r, unsigned version, bool keep_alive, bool head) {
  http::response<http::string_body> res{static_cast<http::status>(r.status), version};
  for (auto& h : r.headers) res.set(h.name, h.value);
  // Taken before the body is moved away, and kept for HEAD too: a 120-byte page answers HEAD with
  // Content-Length 120 and no body.
  std::size_t length = r.body.size();
  if (!head) res.body() = std::move(r.body);
  res.keep_alive(keep_alive);
  // HTTP forbids Content-Length on 1xx and 204. A 304 goes without it too, as a 0 would misstate
  // the size of what the client has cached.
  bool bodiless = r.status == 204 || r.status == 304 || (r.status >= 100 && r.status < 200);
  if (!bodiless) res.content_length(length);
  return res;
}

}  // namespace

// State shared by the HttpServer object, the coroutines and the WebSocket links. Each holds a
// shared_ptr, so it can outlive the HttpServer; the Strand is only referenced and must outlive
// them all.
struct HttpServer::Core : std::enable_shared_from_this<HttpServer::Core> {
  Core(Strand& s, RequestHandler h, HttpServerOptions o)
      : strand(s),
        handler(std::move(h)),
        options(o),
        acceptor(s.impl().executor),
        ws_writers(std::make_shared<detail::WebSocketWriters>(s.impl().executor.get_inner_executor())) {}

  Strand& strand;
  RequestHandler handler;
  HttpServerOptions options;
  tcp::acceptor acceptor;
  detail::ConnectionRegistry connections;
  // Built on the executor beneath the strand; the strand's own would serialise socket writes with
  // the handlers.
  std::shared_ptr<detail::WebSocketWriters> ws_writers;
  bool stopped = false;

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(tcp::socket socket);
  asio::awaitable<void> write_simple(beast::tcp_stream& stream, unsigned status, unsigned version);
};

asio::awaitable<void> HttpServer::Core::accept_loop() {
  auto self = shared_from_this();
  while (!stopped) {
    // The new socket gets the strand as its executor, so the completions of its reads and writes
    // run there as well.
    auto [ec, socket] = co_await acceptor.async_accept(strand.impl().executor, kUseTuple);
    if (stopped || ec == asio::error::operation_aborted) break;
    if (ec) continue;  // e.g. too many open files: keep serving the others
    // Small frames (pings, events) must not wait for the peer's delayed ACK.
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    asio::co_spawn(strand.impl().executor, serve(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> HttpServer::Core::write_simple(beast::tcp_stream& stream, unsigned status,
                                                     unsigned version) {
  HttpResponse r(status, "text/plain; charset=utf-8", std::string(reason_phrase(status)));
  auto res = to_beast(r, version, false, false);
  stream.expires_after(options.write_timeout);
  co_await http::async_write(stream, res, kUseTuple);
}

asio::awaitable<void> HttpServer::Core::serve(tcp::socket socket) {
  auto self = shared_from_this();
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  auto wake = std::make_shared<asio::steady_timer>(strand.impl().executor);
  // How close_all() ends this connection: closing the socket fails a pending read or write, and
  // the cancel ends a wait for the handler, during which no socket operation is pending.
  auto id = connections.add([&stream, wake] {
    beast::error_code ignored;
    stream.socket().close(ignored);
    wake->cancel();
  });
  // Declared after `stream`, so destroyed before it: the closure above refers to the stream in
  // this frame and must leave the registry first, whichever way the coroutine ends.
  struct Unregister {
    detail::ConnectionRegistry& registry;
    std::uint64_t id;
    ~Unregister() { registry.remove(id); }
  } unregister{connections, id};

  while (!stopped) {
    // A parser reads one message, so each round needs a new one. `buffer` stays outside the loop
    // because a read may already have taken in the start of the next request.
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(options.max_header));
    parser.body_limit(options.max_body);
    stream.expires_after(options.read_timeout);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, kUseTuple);
    if (ec == http::error::body_limit) {
      co_await write_simple(stream, 413, parser.get().version());
      break;
    }
    if (ec == http::error::header_limit) {
      // The header was never completely parsed, so its version can't be relied on; 11 is Beast's
      // number for HTTP/1.1.
      co_await write_simple(stream, 431, 11);
      break;
    }
    // Also the ordinary end: the peer closed between requests, or an idle connection ran into the
    // read timeout.
    if (ec) break;
    // The handler may take as long as it needs; a limit applies again once the answer is written.
    stream.expires_never();

    BeastRequest msg = parser.release();
    auto exchange = std::make_shared<Exchange>(to_request(msg), strand.impl().executor, wake);
    handler(exchange);
    // Handler, answer and this check share the strand, so no answer can slip in between the check
    // and the wait. With the expiry at its maximum, only a cancel ends the wait.
    while (!exchange->done() && !stopped) {
      wake->expires_at(asio::steady_timer::time_point::max());
      co_await wake->async_wait(kUseTuple);
    }
    if (!exchange->done()) break;

    if (exchange->ws_handler()) {
      auto handshake = ws_handshake(exchange->request());
      if (auto* refused = std::get_if<HttpResponse>(&handshake)) {
        auto res = to_beast(*refused, msg.version(), false, false);
        stream.expires_after(options.write_timeout);
        co_await http::async_write(stream, res, kUseTuple);
        break;
      }
      // This coroutine ends here, so its frame (parser, buffers) is freed
      // for the life of the WebSocket.
      auto ws_id = connections.add([] {});
      // The link gets an id of its own because `unregister` removes the first one when this frame
      // ends. start_websocket() replaces the empty closer with one that aborts the link, and
      // `self` keeps the registry alive for it.
      detail::start_websocket(stream.release_socket(), std::move(std::get<WsAccept>(handshake).response),
                              exchange->ws_handler(), exchange->ws_options(), strand.impl().executor, ws_writers,
                              self, connections, ws_id);
      co_return;
    }

    bool keep_alive = msg.keep_alive() && !stopped;
    bool head = msg.method() == http::verb::head;
    auto res = to_beast(*exchange->response(), msg.version(), keep_alive, head);
    stream.expires_after(options.write_timeout);
    if (head) {
      http::response_serializer<http::string_body> serializer{res};
      auto [wec, wn] = co_await http::async_write_header(stream, serializer, kUseTuple);
      if (wec) break;
    } else {
      auto [wec, wn] = co_await http::async_write(stream, res, kUseTuple);
      if (wec) break;
    }
    if (!keep_alive) break;
  }
  // Every `break` above ends up here, failed connections included, so the result doesn't matter.
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

HttpServer::HttpServer(Strand& strand, RequestHandler handler, HttpServerOptions options)
    : core_(std::make_shared<Core>(strand, std::move(handler), options)) {}

HttpServer::~HttpServer() {
  auto core = core_;
  if (core->strand.in_strand()) {
    stop();
  } else {
    // By the time this runs the HttpServer is gone, so it repeats the steps of stop() on `core`,
    // which the capture keeps alive.
    core->strand.post([core] {
      core->stopped = true;
      beast::error_code ignored;
      core->acceptor.close(ignored);
      core->connections.close_all();
    });
  }
}

bool HttpServer::bind(std::uint16_t port, std::string* error) {
  beast::error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  // Closing the acceptor lets the caller try bind() again, say with another port; open() fails on
  // one that is still open.
  auto fail = [&](const beast::error_code& e) {
    if (error) *error = e.message();
    beast::error_code ignored;
    core_->acceptor.close(ignored);
    return false;
  };
  core_->acceptor.open(endpoint.protocol(), ec);
  if (ec) return fail(ec);
  // Has to precede the bind to count. On POSIX systems it lets a restarted server take its port
  // while old connections linger in TIME_WAIT.
  core_->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (ec) return fail(ec);
  core_->acceptor.bind(endpoint, ec);
  if (ec) return fail(ec);
  core_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec);
  return true;
}

// After bind(0) this is the port the system chose; 0 while the acceptor is closed, as before
// bind() or after stop().
std::uint16_t HttpServer::port() const {
  beast::error_code ec;
  auto endpoint = core_->acceptor.local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

// Call after bind() has succeeded, as the loop needs a listening acceptor.
void HttpServer::start() {
  auto core = core_;
  core->strand.post([core] { asio::co_spawn(core->strand.impl().executor, core->accept_loop(), asio::detached); });
}

void HttpServer::stop() {
  // The flag ends the loops and the closes wake them: a coroutine resumed by a closed socket or
  // cancelled timer tests it and leaves.
  core_->stopped = true;
  beast::error_code ignored;
  core_->acceptor.close(ignored);
  core_->connections.close_all();
}

}  // namespace cv::net
