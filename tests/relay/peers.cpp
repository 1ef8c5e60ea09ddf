/*
 * Implements the far ends that relay tests talk to over real loopback sockets: a line-reading TCP
 * client, a small HTTP server, a listener whose queue is full and a holder for a port. Blocking
 * waits go through short polls, so client reads can keep a deadline and server threads notice a
 * stop flag. The HTTP server parses each request on a thread per connection and hands it to the
 * test through a queue guarded by a mutex and a condition variable.
 */
#include "peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace cv::relay::peers {

namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// Tells which port the kernel picked when the socket was bound to port 0.
std::uint16_t local_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// A socket listening on 127.0.0.1:`port` (0: any free port).
int listen_on(std::uint16_t port, int backlog) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  auto addr = loopback(port);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0) {
    throw std::runtime_error("test peer cannot listen");
  }
  return fd;
}

// A timeout and a poll error both count as not readable. A closed peer does count as readable, so
// the following `recv` returns 0 and the caller sees the end.
bool readable(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

}  // namespace

// Binds to a port chosen by the kernel, then closes the socket, so nothing of this process listens
// on the returned number.
std::uint16_t free_port() {
  int fd = listen_on(0, 1);
  auto port = local_port(fd);
  ::close(fd);
  return port;
}

// ---- GameClient

GameClient::GameClient(std::uint16_t port, int receive_buffer) {
  // Retries until `kPatience` runs out, since the server under test may not be listening yet. If
  // no attempt succeeds, `fd_` is left as it was initialised.
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < until) {
    // Each attempt needs a new socket, because the state of one whose connect failed is
    // unspecified.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Must precede `connect`: TCP settles its window scaling during the handshake, so a small
    // buffer set later would not limit it the same way.
    if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    auto addr = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      fd_ = fd;
      return;
    }
    ::close(fd);
    std::this_thread::sleep_for(10ms);
  }
}

GameClient::~GameClient() { close(); }

void GameClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Returns one line without its newline and keeps the rest in `pending_`: after receiving "ab\ncd"
// it returns "ab" and "cd" waits for the next call. An end of stream or a timeout gives nullopt,
// and a partial line stays in `pending_`.
std::optional<std::string> GameClient::read_line() {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  std::size_t searched = 0;
  for (;;) {
    if (auto end = pending_.find('\n', searched); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    // Everything up to here holds no newline, so the next search starts at the bytes still to come
    // instead of scanning a long line again.
    searched = pending_.size();
    if (fd_ < 0 || std::chrono::steady_clock::now() > until) return std::nullopt;
    if (!readable(fd_, 100ms)) continue;
    char buffer[65536];
    auto n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

// Reads and throws away whatever still arrives until the peer closes or resets the connection, so
// no lines can be read from that data afterwards.
bool GameClient::sees_end() {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (fd_ >= 0 && std::chrono::steady_clock::now() < until) {
    if (!readable(fd_, 100ms)) continue;
    char buffer[65536];
    auto n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return true;
  }
  return false;
}

void GameClient::say(const std::string& text) {
  // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE and kill
  // the test process.
  if (fd_ >= 0) ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
}

// ---- HttpGame

HttpGame::HttpGame(bool answer) : answer_(answer) {
  // Listening starts before the thread does, so the port is known and clients can connect as soon
  // as the constructor returns.
  listen_fd_ = listen_on(0, 16);
  port_ = local_port(listen_fd_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpGame::~HttpGame() {
  // The order matters: the flag ends all loops, joining the acceptor guarantees that
  // `connections_` no longer grows, and only then can its threads be joined and the listening
  // socket closed.
  stop_ = true;
  acceptor_.join();
  for (auto& t : connections_) t.join();
  ::close(listen_fd_);
}

void HttpGame::accept_loop() {
  while (!stop_) {
    // The 50 ms limit bounds how long a stop request can go unnoticed while no client connects.
    if (!readable(listen_fd_, 50ms)) continue;
    int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd >= 0) connections_.emplace_back([this, fd] { serve(fd); });
  }
}

// Serves requests one after another on the same connection. `in` outlives each round, so bytes of
// a following request that arrived early are kept for the next one.
void HttpGame::serve(int fd) {
  std::string in;
  // Appends the next chunk to `in`; false means the peer is gone or the server is stopping, and
  // the caller then closes the connection.
  auto fill = [&]() {
    while (!stop_) {
      if (!readable(fd, 50ms)) continue;
      char buffer[4096];
      auto n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      in.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    return false;
  };
  for (;;) {
    std::size_t head_end;
    while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return (void)::close(fd);
    }
    HttpRequest request;
    std::string head = in.substr(0, head_end);
    in.erase(0, head_end + 4);
    auto line_end = head.find("\r\n");
    std::string start = head.substr(0, line_end);
    auto sp1 = start.find(' ');
    auto sp2 = start.find(' ', sp1 + 1);
    request.method = start.substr(0, sp1);
    // For "POST / HTTP/1.1" the spaces are at 4 and 6, so this takes 6 - 4 - 1 = 1 character from
    // position 5: "/".
    request.target = start.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      auto next = head.find("\r\n", pos);
      if (next == std::string::npos) next = head.size();
      std::string header = head.substr(pos, next - pos);
      auto colon = header.find(':');
      std::string name = header.substr(0, colon);
      // Header names are case-insensitive in HTTP; storing them in lower case lets tests look up
      // "content-type" however it was sent. The `unsigned char` parameter keeps `tolower` from
      // getting a negative value.
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string value = colon == std::string::npos ? "" : header.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      request.headers[name] = value;
      // On the last header `next` is the size of the head, so `pos` lands past it and the loop
      // ends.
      pos = next + 2;
    }
    // A request without a content-length is taken to have an empty body.
    std::size_t length = request.headers.contains("content-length") ? std::stoul(request.headers["content-length"]) : 0;
    while (in.size() < length) {
      if (!fill()) return (void)::close(fd);
    }
    request.body = in.substr(0, length);
    in.erase(0, length);
    {
      // Holds the lock only while queueing, so the woken reader need not wait for it during the
      // reply.
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
      ++received_;
    }
    arrived_.notify_all();
    // When not answering, the loop goes back to reading and the connection stays open until the
    // client closes it or the server is destroyed.
    if (answer_) {
      static const std::string reply = "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nok";
      ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
  }
}

std::optional<HttpRequest> HttpGame::next_request() {
  std::unique_lock lock(mutex_);
  // The predicate is checked before waiting, so a request that arrived earlier is returned at
  // once.
  if (!arrived_.wait_for(lock, kPatience, [this] { return !requests_.empty(); })) return std::nullopt;
  auto request = std::move(requests_.front());
  requests_.pop_front();
  return request;
}

std::size_t HttpGame::received() {
  std::lock_guard lock(mutex_);
  // Counts all requests ever queued, including those `next_request` has already taken out.
  return received_;
}

// ---- StuckListener

StuckListener::StuckListener() {
  // With a backlog of 0 the kernel queues one connection and then drops
  // further SYNs, so the next connect waits for a retransmission.
  listen_fd_ = listen_on(0, 0);
  port_ = local_port(listen_fd_);
  // Adds connections until one is still pending after 300 ms, which shows the queue is full. If
  // all eight complete, `stuck_` stays false.
  for (int i = 0; i < 8 && !stuck_; ++i) {
    // Non-blocking, so `connect` returns at once and the poll for writability measures whether the
    // handshake finishes.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    auto addr = loopback(port_);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // The sockets stay open until the destructor, because closing them would give up the attempts
    // that keep the queue full.
    fillers_.push_back(fd);
    pollfd p{fd, POLLOUT, 0};
    stuck_ = ::poll(&p, 1, 300) == 0;
  }
}

StuckListener::~StuckListener() {
  for (int fd : fillers_) ::close(fd);
  ::close(listen_fd_);
}

// ---- PortHolder

PortHolder::PortHolder() {
  // Keeps the port occupied by listening on it until `release`, after which another listener can
  // take the same number.
  fd_ = listen_on(0, 1);
  port_ = local_port(fd_);
}

void PortHolder::release() {
  if (fd_ >= 0) ::close(fd_);
  // Marks the socket as closed, so a second `release` cannot close a descriptor that has since
  // been reused.
  fd_ = -1;
}

}  // namespace cv::relay::peers
