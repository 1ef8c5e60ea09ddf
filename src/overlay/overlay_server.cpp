// The overlay server task: binds its loopback port, serves the overlay HTTP
// routes and the socket.io endpoint, and runs the command loop until the
// service shuts down. The HTTP and socket.io side lives on a net::Strand of
// its own; this task reaches it only by posting there.
#include "overlay/overlay_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <memory>
#include <variant>

#include "common/clock.h"
#include "runtime/blocking.h"
#include "runtime/select.h"
#include "runtime/wake.h"
#include "net/http_server.h"
#include "net/router.h"
#include "net/strand.h"
#include "overlay/http/overlay_port.h"
#include "overlay/http/overlay_routes.h"
#include "overlay/host/connect.h"
#include "overlay/host/control.h"
#include "overlay/host/query.h"
#include "overlay/host/socket_admission.h"
#include "overlay/host/socket_page_io.h"
#include "overlay/host/state.h"
#include "socketio/socketio/server.h"

namespace cv {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// How long pages get to receive the shutdown notice before they are cut off.
constexpr auto kShutdownNoticeGrace = 50ms;
// Bound on waiting for the pages' connections to close at shutdown.
constexpr auto kDisconnectWait = 1000ms;
constexpr auto kDisconnectPoll = 10ms;

sio::ServerConfig socket_settings() {
  sio::ServerConfig config;
  config.engine.ping_interval = 25'000ms;
  config.engine.ping_timeout = 20'000ms;
  config.engine.max_payload = 100'000;
  config.engine.max_buffer = 128;
  config.engine.allow_polling = true;
  config.engine.allow_websocket = true;
  config.connect_timeout = 45'000ms;
  config.ack_timeout = 5'000ms;
  return config;
}

// Everything that runs on the net strand. Built on this task before serving
// starts; after that touched only on the strand.
struct Endpoint {
  explicit Endpoint(asio::io_context& io)
      : strand(io), http(strand, [this](std::shared_ptr<net::HttpExchange> ex) { router.handle(ex); }) {}
  net::Strand strand;
  net::Router router;
  std::unique_ptr<sio::Server> sio;
  net::HttpServer http;
};

// Runs `fn` on the net strand and resumes once it has run.
asio::awaitable<void> on_strand(net::Strand& strand, const std::function<void()>& fn) {
  auto wake = std::make_shared<rt::Wake>();
  strand.post([fn, wake] {
    fn();
    wake->notify();
  });
  co_await wake->wait(asio::use_awaitable);
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
}

// Binds the preferred port or the first free one of the range, in up to
// five rounds; false when every round failed.
asio::awaitable<bool> bind_overlay_port(net::HttpServer& http, std::optional<std::uint16_t> preferred) {
  for (unsigned delay : kBindRoundDelaysMs) {
    if (delay > 0) co_await sleep_for(std::chrono::milliseconds(delay));
    for (std::uint16_t port : overlay_port_candidates(preferred)) {
      if (http.bind(port)) co_return true;
    }
  }
  co_return false;
}

// Until the game host exists, live events have nowhere to go.
void handle_live_event(const LiveEvent&) {}

// Answers a command; false for the shutdown.
asio::awaitable<bool> handle_command(overlay::host::OverlayServerState& state, OverlayCommand command) {
  if (std::holds_alternative<overlay::cmd::Shutdown>(command)) co_return false;
  if (auto* query = std::get_if<overlay::cmd::GameQuery>(&command)) {
    co_await overlay::host::handle_game_query(state, std::move(*query));
  } else if (auto* control = std::get_if<overlay::cmd::GameControl>(&command)) {
    co_await overlay::host::handle_game_control(state, std::move(*control));
  }
  co_return true;
}

asio::awaitable<void> shut_down(const std::shared_ptr<Endpoint>& endpoint) {
  // Callbacks are named locals: g++ 12 mishandles temporaries inside co_await.
  std::function<void()> notify_pages = [endpoint] {
    Json notice = Json::object();
    notice["reason"] = "desktop-stop";
    notice["at"] = now_ms();
    Json args = Json::array();
    args.push_back(std::move(notice));
    endpoint->sio->of("/").emit("server:shutdown", std::move(args));
  };
  co_await on_strand(endpoint->strand, notify_pages);
  co_await sleep_for(kShutdownNoticeGrace);

  std::function<void()> disconnect_pages = [endpoint] { endpoint->sio->close(); };
  co_await on_strand(endpoint->strand, disconnect_pages);
  // Let the pages see their disconnect before the connections are cut.
  bool open = true;
  std::function<void()> check_open = [endpoint, &open] { open = endpoint->sio->connection_count() > 0; };
  for (auto waited = 0ms; waited < kDisconnectWait; waited += kDisconnectPoll) {
    co_await on_strand(endpoint->strand, check_open);
    if (!open) break;
    co_await sleep_for(kDisconnectPoll);
  }

  std::function<void()> stop_serving = [endpoint] {
    endpoint->http.stop();
    endpoint->strand.cancel_all_timers();
  };
  co_await on_strand(endpoint->strand, stop_serving);
}

}  // namespace

asio::awaitable<void> run_overlay_server(OverlayConfig config, rt::Receiver<LiveEvent> events,
                                         rt::Receiver<OverlayCommand> commands, rt::Sender<SidecarMessage> out) {
  auto ex = co_await asio::this_coro::executor;
  auto& io = static_cast<asio::io_context&>(asio::query(ex, asio::execution::context));
  auto endpoint = std::make_shared<Endpoint>(io);

  // The remembered-port file is read and written off the runtime workers.
  auto read_preference = [&config] { return preferred_overlay_port(config.port, config.overlay_token); };
  const std::optional<std::uint16_t> preferred = co_await rt::run_blocking(read_preference);
  if (!co_await bind_overlay_port(endpoint->http, preferred)) {
    // Stop taking commands before saying so: a query the host sends after
    // the error must find the server gone and be answered by the core,
    // not sit in a queue that nobody reads.
    commands.close();
    events.close();
    SidecarMessage down = report::Error{std::string(kPortScanExhausted)};
    co_await out.send(std::move(down));
    co_return;
  }
  const std::uint16_t port = endpoint->http.port();

  endpoint->sio = std::make_unique<sio::Server>(socket_settings(), endpoint->strand);
  auto pages = overlay::host::make_socket_page_io(endpoint, endpoint->strand, *endpoint->sio);
  auto state = std::make_shared<overlay::host::OverlayServerState>(ex, std::move(pages), out,
                                                                   std::make_shared<const OverlayConfig>(config),
                                                                   now_ms());
  sio::Namespace& overlays = endpoint->sio->of("/");
  overlays.use(overlay_socket_middleware(SocketAuthConfig{config.overlay_token, out, port}));
  overlays.on_connect([state](const std::shared_ptr<sio::Socket>& socket) {
    overlay::host::accept_overlay_socket(state, socket);
  });

  OverlayConfig routes_config = config;
  routes_config.port = port;
  sio::Server* sio_server = endpoint->sio.get();
  build_overlay_router(endpoint->router, routes_config, state->board_links,
                       [sio_server](std::shared_ptr<net::HttpExchange> exchange) { sio_server->handle(exchange); });

  auto remember = [&config, port] { remember_overlay_port(config.overlay_token, port); };
  co_await rt::run_blocking(remember);

  SidecarMessage listening = report::OverlayListening{port};
  co_await out.send(std::move(listening));
  SidecarMessage line = report::Log{"info", "overlay server listening on http://127.0.0.1:" + std::to_string(port)};
  co_await out.send(std::move(line));
  endpoint->http.start();

  {
    // Commands first, so a shutdown waits behind no more than one event.
    // The inputs close as the loop ends: a query sent during the shutdown
    // finds the server gone and is answered by the core.
    rt::Select inputs(std::move(commands), std::move(events));
    while (auto input = co_await inputs.recv()) {
      if (auto* command = std::get_if<0>(&*input)) {
        if (!co_await handle_command(*state, std::move(*command))) break;
      } else if (auto* event = std::get_if<1>(&*input)) {
        handle_live_event(*event);
      } else {
        break;  // the core has let go of the server
      }
    }
  }

  co_await shut_down(endpoint);
  // The endpoint dies on its strand, after every handler queued there.
  net::Strand& strand = endpoint->strand;
  strand.post([doomed = std::move(endpoint)]() mutable { doomed.reset(); });
}

}  // namespace cv
