// Real peers on 127.0.0.1 for the relay tests: a game that connects to the
// relay over TCP, a game that takes HTTP POSTs, and a listener whose accept
// queue is full so that new connections hang. All block with a bound, so a
// broken relay fails a test instead of hanging it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace cv::relay::peers {

using namespace std::chrono_literals;

// How long a peer waits for something that should happen before it gives up.
inline constexpr std::chrono::seconds kPatience{10};

// A port that nothing listens on right now.
std::uint16_t free_port();

// Waits until `done` holds, giving up after kPatience.
template <typename F>
bool eventually(F done) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class GameClient {
 public:
  // Connects to 127.0.0.1:`port`, retrying while nothing listens yet.
  // A `receive_buffer` size fixes the socket's buffer instead of letting
  // the kernel grow it.
  explicit GameClient(std::uint16_t port, int receive_buffer = 0);
  ~GameClient();
  GameClient(const GameClient&) = delete;
  GameClient& operator=(const GameClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  // The next line without its line feed; nothing on end of stream or time-out.
  std::optional<std::string> read_line();
  // True once the relay has closed the connection (after any unread lines).
  bool sees_end();
  void say(const std::string& text);
  void close();

 private:
  int fd_ = -1;
  std::string pending_;
};

struct HttpRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class HttpGame {
 public:
  // `answer` false: requests are read but never answered.
  explicit HttpGame(bool answer = true);
  ~HttpGame();
  HttpGame(const HttpGame&) = delete;
  HttpGame& operator=(const HttpGame&) = delete;

  std::uint16_t port() const { return port_; }
  std::optional<HttpRequest> next_request();
  std::size_t received();

 private:
  void accept_loop();
  void serve(int fd);

  bool answer_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> connections_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<HttpRequest> requests_;
  std::size_t received_ = 0;
};

// A listener that never accepts, with its queue filled, so that a new
// connection to it neither succeeds nor fails for a good while.
class StuckListener {
 public:
  StuckListener();
  ~StuckListener();
  StuckListener(const StuckListener&) = delete;
  StuckListener& operator=(const StuckListener&) = delete;

  std::uint16_t port() const { return port_; }
  // False when this system answers anyway and the case cannot be set up.
  bool stuck() const { return stuck_; }

 private:
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
  bool stuck_ = false;
};

// Holds a port with a plain listener, as another program would.
class PortHolder {
 public:
  PortHolder();
  ~PortHolder() { release(); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  std::uint16_t port() const { return port_; }
  void release();

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace cv::relay::peers
