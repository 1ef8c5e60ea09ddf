// An HTTP/1.1 server on 127.0.0.1: keep-alive connections, one request at a
// time per connection, answers that may come later (long polling), and
// WebSocket upgrades handed to the handler. Runs on one Strand, but for the
// WebSockets' writes, which any thread of the io_context may do.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/http_exchange.h"
#include "net/strand.h"

namespace cv::net {

using RequestHandler = std::function<void(std::shared_ptr<HttpExchange>)>;

struct HttpServerOptions {
  std::size_t max_body = 1 << 20;     // larger bodies get 413 and the connection closes
  std::size_t max_header = 16 * 1024;
  std::chrono::seconds read_timeout{30};   // one request, and an idle keep-alive connection
  std::chrono::seconds write_timeout{30};
};

class HttpServer {
 public:
  HttpServer(Strand& strand, RequestHandler handler, HttpServerOptions options = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1 on `port` (0: any free port) and listens. On failure
  // returns false and, when given, fills `error` with the system's reason.
  bool bind(std::uint16_t port, std::string* error = nullptr);
  std::uint16_t port() const;

  // Starts accepting. Safe from any thread.
  void start();
  // Stops accepting and closes every open connection, WebSockets included.
  // Call on the strand.
  void stop();

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace cv::net
