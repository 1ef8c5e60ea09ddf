// Shared tail of the test and benchmark servers: bind 127.0.0.1, announce
// "listening <port>" on standard output, serve on `threads` threads until
// SIGINT/SIGTERM, then run `on_stop` on the strand and leave.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/http_server.h"
#include "net/strand.h"

namespace cv::testing {

inline int serve_until_signal(boost::asio::io_context& io, net::Strand& strand, net::HttpServer& server,
                              std::uint16_t port, const char* name, std::function<void()> on_stop,
                              unsigned threads = 1) {
  std::string error;
  if (!server.bind(port, &error)) {
    std::fprintf(stderr, "[%s] cannot bind 127.0.0.1:%u: %s\n", name, port, error.c_str());
    return 1;
  }
  server.start();
  std::printf("listening %u\n", server.port());
  std::fflush(stdout);
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) {
    strand.post([&] {
      on_stop();
      server.stop();
      strand.cancel_all_timers();
      io.stop();
    });
  });
  std::vector<std::thread> others;
  for (unsigned i = 1; i < threads; ++i) others.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& t : others) t.join();
  return 0;
}

}  // namespace cv::testing
