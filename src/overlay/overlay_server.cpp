// The overlay server task: binds its loopback port, serves the overlay HTTP
// routes and the socket.io endpoint, and runs the game host until the
// service shuts down. The HTTP and socket.io side lives on a net::Strand of
// its own, the game host on its game strand (overlay/game_host/state.h); the host
// reaches the sockets only through PageIo, which posts to the net strand.
#include "overlay/overlay_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <memory>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "runtime/blocking.h"
#include "runtime/wake.h"
#include "net/http_server.h"
#include "net/router.h"
#include "net/strand.h"
#include "overlay/http/overlay_port.h"
#include "overlay/http/overlay_routes.h"
#include "overlay/game_host/command_loop.h"
#include "overlay/game_host/connect/connect.h"
#include "overlay/game_host/store_files/restore.h"
#include "overlay/game_host/store_files/save_writers.h"
#include "overlay/game_host/connect/socket_admission.h"
#include "overlay/game_host/socket_page_io.h"
#include "overlay/game_host/page_way/page_out.h"
#include "overlay/game_host/state.h"
#include "overlay/game_host/tick/tick.h"
#include "overlay/pages/page_routes.h"
#include "socketio/socketio/packet.h"
#include "socketio/socketio/server.h"

namespace cv {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Bound on waiting for the pages' last packets to be taken at shutdown.
constexpr auto kDisconnectWait = 1000ms;
constexpr auto kDisconnectPoll = 10ms;

sio::ServerConfig socket_settings() {
  sio::ServerConfig config;
  config.engine.ping_interval = 25'000ms;
  config.engine.ping_timeout = 20'000ms;
  config.engine.max_payload = 100'000;
  config.engine.max_buffer = 128;
  config.engine.max_buffer_bytes = overlay::game::kPageOutBytes;
  config.engine.max_buffered_total = overlay::game::kPagesOutBytes;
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

// The last step of the shutdown, after every page was disconnected: a
// polling page still has to fetch its final packets (the notice, the
// disconnect), so the HTTP server stays up until every session has gone,
// within a bound; then it stops, and the socket timers with it.
asio::awaitable<void> stop_serving(std::shared_ptr<Endpoint> endpoint) {
  auto open = std::make_shared<bool>(true);
  // Callbacks are named locals: g++ 12 mishandles temporaries inside co_await.
  std::function<void()> check_open = [endpoint, open] { *open = endpoint->sio->open_sessions() > 0; };
  for (auto waited = 0ms; waited < kDisconnectWait; waited += kDisconnectPoll) {
    co_await on_strand(endpoint->strand, check_open);
    if (!*open) break;
    co_await sleep_for(kDisconnectPoll);
  }
  // A session goes as its last answer is handed over; the answer itself is
  // written a moment later.
  co_await sleep_for(kDisconnectPoll);
  std::function<void()> stop = [endpoint] {
    endpoint->http.stop();
    endpoint->strand.cancel_all_timers();
  };
  co_await on_strand(endpoint->strand, stop);
}

// A page that completes its connect once the shutdown has begun may have
// missed the notice to all: it gets its own, then the namespace's
// disconnect, and its connection closes once both have gone out.
void turn_away(const std::shared_ptr<sio::Socket>& socket) {
  Json args = Json::array();
  args.push_back(overlay::game::server_shutdown_notice(now_ms()));
  socket->emit(overlay::game::kServerShutdownEvent, std::move(args));
  socket->send(sio::Packet{sio::PacketType::Disconnect, "/", std::nullopt, nullptr});
  socket->disconnect(true);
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
    // not sit in a queue that nobody reads. Those already queued are
    // answered here, as the core answers them: with no data.
    std::vector<OverlayCommand> left = commands.close_taking();
    events.close();
    SidecarMessage down = report::Error{std::string(kPortScanExhausted)};
    co_await out.send(std::move(down));
    for (const OverlayCommand& command : left) {
      if (const auto* query = std::get_if<overlay::cmd::GameQuery>(&command)) {
        SidecarMessage unanswered = report::GameQueryResult{query->id, nullptr};
        co_await out.send(std::move(unanswered));
      }
    }
    co_return;
  }
  const std::uint16_t port = endpoint->http.port();

  endpoint->sio = std::make_unique<sio::Server>(socket_settings(), endpoint->strand);

  // The saved games are in place before any task or page can see the state.
  const std::uint64_t start = now_ms();
  auto restore = [start] { return overlay::game::restore_saved_games(start); };
  overlay::game::RestoredGames restored = co_await rt::run_blocking(restore);
  auto missed = std::make_shared<overlay::game::MissedRelays>();
  auto pages = overlay::game::make_socket_page_io(endpoint, endpoint->strand, *endpoint->sio, missed);
  auto state = std::make_shared<overlay::game::OverlayServerState>(io.get_executor(), std::move(pages), out,
                                                                   std::make_shared<const OverlayConfig>(config),
                                                                   start);
  missed->attach(state);
  endpoint->sio->on_packets_shed(
      [missed](const sio::Socket& page, std::size_t packets) { missed->add(page.id(), packets); });
  // Every choice the host makes from now on is saved. Filled in before any
  // task runs on the game strand, which the first spawn's post orders after.
  state->board_links->replace(std::move(restored.board_links), true);
  state->spin_royale = std::move(restored.spin_royale);
  state->disc_drop = std::move(restored.disc_drop);
  state->dd_champions = std::move(restored.champions);
  // Game saves go to the blocking pool; the writers finish before the server ends.
  std::shared_ptr<overlay::game::SaveWriters> writers = overlay::game::install_save_writers(state);
  // A host task: the shutdown's close of the task group stops it.
  state->tick_task = state->tasks.spawn(overlay::game::run_game_tick(state));

  sio::Namespace& overlays = endpoint->sio->of("/");
  overlays.use(overlay_socket_middleware(SocketAuthConfig{config.overlay_token, out, port}));
  overlays.on_connect([state](const std::shared_ptr<sio::Socket>& socket) {
    if (state->shutting_down) {
      turn_away(socket);
      return;
    }
    overlay::game::accept_overlay_socket(state, socket, overlay::pages::page_routes());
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

  std::function<asio::awaitable<void>()> stop = [endpoint] { return stop_serving(endpoint); };
  // The command loop is the game strand's own: it runs there, and this task
  // waits for it.
  auto loop = overlay::game::run_command_loop(state, std::move(events), std::move(commands), std::move(stop));
  co_await asio::co_spawn(state->game, std::move(loop), asio::use_awaitable);
  // Every snapshot handed over is on disk (or failed) before the service may exit.
  auto flush = [writers] { writers->flush(); };
  co_await rt::run_blocking(flush);
  // The endpoint dies on its strand, after every handler queued there.
  net::Strand& strand = endpoint->strand;
  strand.post([doomed = std::move(endpoint)]() mutable { doomed.reset(); });
}

}  // namespace cv
