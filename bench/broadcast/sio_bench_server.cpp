// Broadcast benchmark server: every socket.io client joins the room "bench"
// except one that connects with auth {"control":true}. The control client
// sends "bench:start" {"mode":"pace","intervalMs":N} or {"mode":"flood"} and
// "bench:stop"; the server then emits "tick" {"t": wall-clock µs, "seq", "pad"}
// (~300 bytes on the wire) to the room. Prints "listening <port>".
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/lenient_json.h"
#include "net/http_server.h"
#include "net/router.h"
#include "net/strand.h"
#include "socketio/socketio/server.h"
#include "../../tests/socketio/serve_until_signal.h"

namespace {

using cv::Json;

double wall_micros() {
  return static_cast<double>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

class Ticker {
 public:
  Ticker(cv::net::Strand& strand, cv::sio::Namespace& nsp) : strand_(strand), nsp_(nsp) {}

  void start(const Json& args) {
    stop();
    ++generation_;
    if (args.value("mode", "") == "flood") {
      flood(generation_);
    } else {
      interval_ = std::chrono::milliseconds(args.value("intervalMs", 10));
      pace(generation_);
    }
  }
  void stop() {
    ++generation_;
    strand_.cancel_timer(timer_);
    timer_ = 0;
  }

 private:
  void emit() {
    Json tick = Json::object();
    tick["t"] = wall_micros();
    tick["seq"] = seq_++;
    tick["pad"] = std::string(220, 'x');
    nsp_.to("bench").emit("tick", Json::array({tick}));
  }
  void pace(std::uint64_t generation) {
    if (generation != generation_) return;
    emit();
    timer_ = strand_.start_timer(interval_, [this, generation] { pace(generation); });
  }
  void flood(std::uint64_t generation) {
    if (generation != generation_) return;
    emit();
    // Back through the strand's queue, so I/O completions get their turn.
    strand_.post([this, generation] { flood(generation); });
  }

  cv::net::Strand& strand_;
  cv::sio::Namespace& nsp_;
  std::chrono::milliseconds interval_{10};
  std::uint64_t generation_ = 0;
  std::uint64_t seq_ = 0;
  cv::net::TimerId timer_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t port = argc > 1 ? static_cast<std::uint16_t>(std::atoi(argv[1])) : 0;
  // As the service runs its overlay server: one strand for the socket.io
  // state on an io_context that two threads run.
  boost::asio::io_context io(2);
  cv::net::Strand strand(io);
  cv::sio::ServerConfig config;
  config.engine.max_buffer = 128;
  cv::sio::Server sio(config, strand);
  auto& root = sio.of("/");
  Ticker ticker(strand, root);
  root.on_connect([&](const std::shared_ptr<cv::sio::Socket>& socket) {
    if (!cv::lenient::flag(socket->handshake().auth, "control")) {
      socket->join("bench");
      return;
    }
    socket->on("bench:start", [&](cv::sio::Socket&, Json args, cv::sio::AckSender ack) {
      ticker.start(args.empty() ? Json::object() : args[0]);
      if (ack) ack(Json::array());
    });
    socket->on("bench:stop", [&](cv::sio::Socket&, Json, cv::sio::AckSender ack) {
      ticker.stop();
      if (ack) ack(Json::array());
    });
  });
  cv::net::Router router;
  router.mount("/socket.io", [&](std::shared_ptr<cv::net::HttpExchange> ex) { sio.handle(ex); });
  cv::net::HttpServer server(strand, [&](std::shared_ptr<cv::net::HttpExchange> ex) { router.handle(ex); });
  return cv::testing::serve_until_signal(io, strand, server, port, "sio-bench-server", [&] {
    ticker.stop();
    sio.close();
  }, 2);
}
