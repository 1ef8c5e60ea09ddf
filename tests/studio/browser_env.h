// The studio stand-in for tests: a private network namespace (so port 9222 is
// ours alone), a small HTTP server for the fake studio page, and headless
// Chromium with its DevTools endpoint on 127.0.0.1:9222.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "studio/devtools.h"

namespace cv::test {

// Moves this process into a network namespace of its own with loopback up.
// Must run before any thread is started. Returns an error text or "".
std::string enter_private_network();

struct HttpReply {
  int status = 200;
  std::string content_type = "text/plain";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class HttpServer {
 public:
  using Handler = std::function<HttpReply(const std::string& target)>;
  // Listens on 127.0.0.1:port (0 picks a free port).
  HttpServer(std::uint16_t port, Handler handler);
  ~HttpServer();
  std::uint16_t port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve();
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  Handler handler_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Serves the fake studio page and answers the page's own web-API requests.
HttpServer::Handler fake_studio_handler();

class Chromium {
 public:
  explicit Chromium(const std::vector<std::string>& urls);
  ~Chromium();

 private:
  pid_t pid_ = -1;
  std::string profile_dir_;
};

// An io_context on a thread of its own; test code waits for its results.
class IoThread {
 public:
  IoThread();
  ~IoThread();
  boost::asio::io_context& context() { return ioc_; }
  template <typename T>
  T run(Awaitable<T> work) {
    return boost::asio::co_spawn(ioc_, std::move(work), boost::asio::use_future).get();
  }

 private:
  boost::asio::io_context ioc_;
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  std::thread thread_;
};

// Page control through DevTools, as a test harness would do it by hand.
Awaitable<Json> listing();
// Evaluates `script` in the page whose address contains `url_part`.
Awaitable<Result<Json>> eval_in_page(std::string url_part, std::string script);
Awaitable<Result<Json>> browser_call(std::string method, Json params);
// Waits until the endpoint lists a page whose address contains `url_part`.
Awaitable<bool> wait_for_page(std::string url_part);

// Polls `ready` until it holds or a generous limit (a hang guard) passes.
bool eventually(const std::function<bool()>& ready, std::chrono::seconds limit = std::chrono::seconds(30));

}  // namespace cv::test
