// Test peer for real socket.io clients: a socket.io server (or, with
// --engine-only, a bare Engine.IO echo) on 127.0.0.1. Prints "listening
// <port>" once it accepts connections; stops on SIGINT/SIGTERM.
//
// socket.io mode: on connect to "/" or "/custom" emits "auth" with the
// handshake auth; "message" is echoed as "message-back" with the same
// arguments; "message-with-ack" is acknowledged with its arguments;
// "join" [room] joins a room, "leave" [room] leaves it, and "to-room"
// [room, value] emits "room-message" [value] to the room's sockets; each of
// these three is acknowledged, "to-room" with how many sockets took it.
#include <boost/asio/io_context.hpp>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "net/http_server.h"
#include "net/router.h"
#include "net/strand.h"
#include "socketio/engineio/engine.h"
#include "socketio/socketio/server.h"
#include "serve_until_signal.h"

namespace {

using cv::Json;

struct Options {
  std::uint16_t port = 0;
  std::string path = "/socket.io";
  long ping_interval = 300;
  long ping_timeout = 200;
  long max_payload = 1'000'000;
  long connect_timeout = 1'000;
  bool engine_only = false;
};

const char* kUsage =
    "usage: sio-echo-server [--port N] [--path P] [--ping-interval MS] [--ping-timeout MS]\n"
    "                       [--max-payload BYTES] [--connect-timeout MS] [--engine-only]\n";

// from_chars stops at the first character that is no part of a number, so the end pointer has to
// reach the end of the text: "12x" is refused, and so are "" and a number too large for a long.
// "-5" parses but fails the last test, which lets main() cast the results to unsigned types.
bool parse_long(const char* text, long& out) {
  std::string_view s(text);
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && ptr == s.data() + s.size() && out >= 0;
}

// Fills in the flags it meets and leaves the other defaults alone; a repeated flag overwrites the
// earlier value. On false, o may already hold the flags read before the bad one.
bool parse_options(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--engine-only") {
      o.engine_only = true;
      continue;
    }
    // The flags from here on take a value. A lone "--port" at the end is refused here, before
    // argv[++i] would pick up the null that ends argv.
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    long n = 0;
    // Tested ahead of parse_long() because its value is text; the flags below share the one number
    // parsed.
    if (arg == "--path") {
      o.path = value;
      // The path is mounted without its trailing slash: "/socket.io/" becomes "/socket.io", while
      // a bare "/" stays.
      if (o.path.size() > 1 && o.path.back() == '/') o.path.pop_back();
    } else if (!parse_long(value, n)) {
      return false;
    } else if (arg == "--port" && n <= 65535) {
      // The range is part of the condition, so "--port 70000" matches no branch and ends in the
      // final return false; the cast alone would wrap it to 4464.
      o.port = static_cast<std::uint16_t>(n);
    } else if (arg == "--ping-interval") {
      o.ping_interval = n;
    } else if (arg == "--ping-timeout") {
      o.ping_timeout = n;
    } else if (arg == "--max-payload") {
      o.max_payload = n;
    } else if (arg == "--connect-timeout") {
      o.connect_timeout = n;
    } else {
      return false;
    }
  }
  return true;
}

// Engine.IO alone: every message goes back unchanged, text or binary.
class EngineEcho final : public cv::engineio::EngineHandler {
 public:
  void on_open(const std::shared_ptr<cv::engineio::Session>&) override {}
  void on_message(const std::shared_ptr<cv::engineio::Session>& session, std::string&& data, bool binary) override {
    session->send(binary ? cv::engineio::binary_frame(std::move(data)) : cv::engineio::message_frame(data));
  }
  void on_close(const std::shared_ptr<cv::engineio::Session>&, std::string_view) override {}
};

// The handlers keep a reference to nsp, so the namespace has to outlive its sockets' callbacks.
// Event handlers are registered anew on each socket as it connects.
void install_echo(cv::sio::Namespace& nsp) {
  nsp.on_connect([&nsp](const std::shared_ptr<cv::sio::Socket>& socket) {
    // The array is the argument list, so the auth goes in as one element: auth {"token":"x"} is
    // sent as [{"token":"x"}].
    Json args = Json::array();
    args.push_back(socket->handshake().auth);
    socket->emit("auth", std::move(args));
    socket->on("message", [](cv::sio::Socket& s, Json args, cv::sio::AckSender) {
      s.emit("message-back", std::move(args));
    });
    socket->on("message-with-ack", [](cv::sio::Socket&, Json args, cv::sio::AckSender ack) {
      if (ack) ack(std::move(args));
    });
    // A missing or non-string room gives "", so [] and [42] are still acknowledged. The handlers
    // copy this lambda, as they run after the connect callback has returned.
    auto room_of = [](const Json& args) { return !args.empty() && args[0].is_string() ? args[0].get<std::string>() : ""; };
    socket->on("join", [room_of](cv::sio::Socket& s, Json args, cv::sio::AckSender ack) {
      s.join(room_of(args));
      if (ack) ack(Json::array());
    });
    socket->on("leave", [room_of](cv::sio::Socket& s, Json args, cv::sio::AckSender ack) {
      s.leave(room_of(args));
      if (ack) ack(Json::array());
    });
    socket->on("to-room", [&nsp, room_of](cv::sio::Socket&, Json args, cv::sio::AckSender ack) {
      // Without a second argument the value is null, so ["a"] still sends one argument, [null], to
      // room "a".
      Json value = args.size() > 1 ? args[1] : Json();
      std::size_t took = nsp.to(room_of(args)).emit("room-message", Json::array({std::move(value)}));
      if (ack) ack(Json::array({took}));
    });
  });
}

}  // namespace

int main(int argc, char** argv) {
  Options opts;
  if (!parse_options(argc, argv, opts)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Two threads, as the service runs its overlay server.
  boost::asio::io_context io(2);
  cv::net::Strand strand(io);

  cv::engineio::EngineConfig engine_config;
  engine_config.ping_interval = std::chrono::milliseconds(opts.ping_interval);
  engine_config.ping_timeout = std::chrono::milliseconds(opts.ping_timeout);
  engine_config.max_payload = static_cast<std::size_t>(opts.max_payload);
  engine_config.cors = opts.engine_only;

  // Declared ahead of the engine that is given it, so it is destroyed after the engine.
  EngineEcho echo;
  std::unique_ptr<cv::engineio::Engine> engine;
  std::unique_ptr<cv::sio::Server> sio;
  cv::net::Router router;
  if (opts.engine_only) {
    engine = std::make_unique<cv::engineio::Engine>(engine_config, strand, echo);
    router.mount(opts.path, [&](std::shared_ptr<cv::net::HttpExchange> ex) { engine->handle(ex); });
  } else {
    cv::sio::ServerConfig config;
    config.engine = engine_config;
    config.connect_timeout = std::chrono::milliseconds(opts.connect_timeout);
    sio = std::make_unique<cv::sio::Server>(config, strand);
    install_echo(sio->of("/"));
    install_echo(sio->of("/custom"));
    router.mount(opts.path, [&](std::shared_ptr<cv::net::HttpExchange> ex) { sio->handle(ex); });
  }

  cv::net::HttpServerOptions http_options;
  // Leaves room for a body as large as the engine's own limit, which would otherwise be cut off by
  // a smaller HTTP limit: the default 1000000 asks for at least 1001024 here.
  http_options.max_body = std::max<std::size_t>(http_options.max_body, engine_config.max_payload + 1024);
  cv::net::HttpServer server(strand, [&](std::shared_ptr<cv::net::HttpExchange> ex) { router.handle(ex); },
                             http_options);
  // One of the two pointers is null, depending on the mode, hence the tests in the shutdown
  // callback.
  return cv::testing::serve_until_signal(io, strand, server, opts.port, "sio-echo-server", [&] {
    if (sio) sio->close();
    if (engine) engine->close_all();
  }, 2);
}
