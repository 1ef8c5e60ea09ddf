// The limit the broadcast benchmark measures the service against: a raw
// WebSocket server that speaks just enough of the socket.io handshake for the
// benchmark's clients and writes them the same "tick" frames, with none of a
// socket.io server's state (no rooms, no packet objects, no acks beyond the
// control client's). Each of its loop threads owns its connections outright,
// as one event loop per thread does: a broadcast hands every loop the frames
// once, each loop appends them to its connections' buffers and writes every
// buffer in one system call. In flood mode the ticker builds 16 frames at a
// time, so a send carries a batch as the service's busy connections do.
//
//   broadcast-limit-server <port> [loop threads, 2 by default]
//
// Prints "listening <port>"; stops on SIGINT or SIGTERM.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Batch = std::shared_ptr<const std::string>;

// What a connection may have queued before new frames are dropped for it:
// the 128 packets the service's engine buffers, at a tick's size.
constexpr std::size_t kMaxQueuedBytes = 128 * 320;
constexpr int kFloodBatch = 16;

std::atomic<bool> g_stop{false};

double wall_micros() {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

// An unmasked server text frame.
void append_frame(std::string& out, std::string_view text) {
  out.push_back(static_cast<char>(0x81));
  if (text.size() < 126) {
    out.push_back(static_cast<char>(text.size()));
  } else if (text.size() < 65536) {
    out.push_back(static_cast<char>(126));
    out.push_back(static_cast<char>(text.size() >> 8));
    out.push_back(static_cast<char>(text.size() & 0xff));
  } else {
    out.push_back(static_cast<char>(127));
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((text.size() >> (8 * i)) & 0xff));
  }
  out.append(text);
}

// The same text as the service's "tick": {"t":µs,"seq":n,"pad":"x"*220}.
void append_tick(std::string& out, std::uint64_t seq) {
  char head[96];
  const int n = std::snprintf(head, sizeof head, "42[\"tick\",{\"t\":%.0f,\"seq\":%llu,\"pad\":\"", wall_micros(),
                              static_cast<unsigned long long>(seq));
  std::string text(head, static_cast<std::size_t>(n));
  text.append(220, 'x');
  text += "\"}]";
  append_frame(out, text);
}

std::string accept_key(std::string_view key) {
  std::string joined(key);
  joined += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  EVP_Digest(joined.data(), joined.size(), digest, &digest_size, EVP_sha1(), nullptr);
  unsigned char b64[64];
  const int n = EVP_EncodeBlock(b64, digest, static_cast<int>(digest_size));
  return std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n));
}

std::string_view header_value(std::string_view request, std::string_view name) {
  for (std::size_t at = request.find("\r\n"); at != std::string_view::npos;) {
    const std::size_t line = at + 2;
    const std::size_t end = request.find("\r\n", line);
    if (end == std::string_view::npos) break;
    std::string_view text = request.substr(line, end - line);
    if (text.size() > name.size() && text[name.size()] == ':' && strncasecmp(text.data(), name.data(), name.size()) == 0) {
      text.remove_prefix(name.size() + 1);
      while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
      return text;
    }
    at = end;
  }
  return {};
}

// Start and stop of the emits, as the control client asks.
class Ticker {
 public:
  void start(bool flood, int interval_ms) {
    std::lock_guard lock(mu_);
    flood_ = flood;
    interval_ = std::chrono::milliseconds(interval_ms > 0 ? interval_ms : 10);
    running_ = true;
    ++generation_;
    cv_.notify_all();
  }
  void stop() {
    std::lock_guard lock(mu_);
    running_ = false;
    ++generation_;
    cv_.notify_all();
  }
  void shutdown() {
    std::lock_guard lock(mu_);
    done_ = true;
    cv_.notify_all();
  }

  // Runs on the ticker thread: the next batch to broadcast, or null once
  // shut down. A paced tick waits for its time; a flood goes on at once.
  Batch next() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return done_ || running_; });
      if (done_) return nullptr;
      if (flood_) break;
      const std::uint64_t generation = generation_;
      if (!cv_.wait_for(lock, interval_, [&] { return done_ || generation != generation_; })) break;
    }
    auto batch = std::make_shared<std::string>();
    const int frames = flood_ ? kFloodBatch : 1;
    for (int i = 0; i < frames; ++i) append_tick(*batch, seq_++);
    return batch;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool flood_ = false;
  bool running_ = false;
  bool done_ = false;
  std::chrono::milliseconds interval_{10};
  std::uint64_t generation_ = 0;
  std::uint64_t seq_ = 0;
};

struct Conn {
  int fd = -1;
  bool upgraded = false;
  bool joined = false;   // in the broadcast: a client past its CONNECT
  bool control = false;  // the control client, never in the broadcast
  bool want_out = false;
  std::string in;
  std::string out;
  std::size_t out_at = 0;
};

// One thread, its own epoll and its own connections; other threads reach it
// only through its inbox (new sockets, batches to broadcast).
class Loop {
 public:
  explicit Loop(Ticker& ticker) : ticker_(ticker) {
    ep_ = epoll_create1(0);
    wake_ = eventfd(0, EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    epoll_ctl(ep_, EPOLL_CTL_ADD, wake_, &ev);
  }

  void adopt(int fd) {
    {
      std::lock_guard lock(mu_);
      new_fds_.push_back(fd);
    }
    poke();
  }
  // Hands the loop a batch; returns once the loop has taken the one before,
  // so a flood runs at the speed of the slowest loop and queues nothing.
  void broadcast(Batch batch) {
    std::unique_lock lock(mu_);
    while (batch_ && !g_stop.load()) taken_.wait_for(lock, std::chrono::milliseconds(100));
    batch_ = std::move(batch);
    lock.unlock();
    poke();
  }
  void poke() {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
  }

  void run() {
    epoll_event events[256];
    while (!g_stop.load(std::memory_order_relaxed)) {
      const int n = epoll_wait(ep_, events, 256, 100);
      for (int i = 0; i < n; ++i) {
        if (events[i].data.ptr == nullptr) {
          on_wake();
          continue;
        }
        Conn& c = *static_cast<Conn*>(events[i].data.ptr);
        if (c.fd >= 0 && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) on_readable(c);
        if (c.fd >= 0 && (events[i].events & EPOLLOUT)) flush(c);
      }
      // Closed connections go only now: later events of this round may name them.
      std::erase_if(conns_, [](const std::unique_ptr<Conn>& c) { return c->fd < 0; });
    }
    for (auto& c : conns_) ::close(c->fd);
    taken_.notify_all();
  }

 private:
  void on_wake() {
    std::uint64_t count;
    [[maybe_unused]] ssize_t r = ::read(wake_, &count, sizeof count);
    std::vector<int> fds;
    Batch batch;
    {
      std::lock_guard lock(mu_);
      fds.swap(new_fds_);
      batch = std::move(batch_);
      batch_.reset();
    }
    taken_.notify_all();
    for (int fd : fds) {
      auto c = std::make_unique<Conn>();
      c->fd = fd;
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.ptr = c.get();
      epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev);
      conns_.push_back(std::move(c));
    }
    if (!batch) return;
    for (auto& c : conns_) {
      if (c->fd < 0 || !c->joined || c->out.size() - c->out_at + batch->size() > kMaxQueuedBytes) continue;
      c->out.append(*batch);
      flush(*c);
    }
  }

  void on_readable(Conn& c) {
    char buf[16384];
    for (;;) {
      const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return close(c);
      if (n < 0) break;
      c.in.append(buf, static_cast<std::size_t>(n));
      if (static_cast<std::size_t>(n) < sizeof buf) break;
    }
    if (!c.upgraded && !upgrade(c)) return;
    read_frames(c);
  }

  bool upgrade(Conn& c) {
    const std::size_t end = c.in.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    const std::string request = c.in.substr(0, end + 2);
    c.in.erase(0, end + 4);
    c.upgraded = true;
    c.out += "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ";
    c.out += accept_key(header_value(request, "Sec-WebSocket-Key"));
    c.out += "\r\n\r\n";
    append_frame(c.out,
                 R"(0{"sid":"limit","upgrades":[],"pingInterval":25000,"pingTimeout":20000,"maxPayload":1000000})");
    flush(c);
    return c.fd >= 0;
  }

  // Masked client frames: the CONNECT, pongs and the control client's commands.
  void read_frames(Conn& c) {
    std::size_t pos = 0;
    while (c.fd >= 0 && c.in.size() - pos >= 2) {
      const auto* p = reinterpret_cast<const unsigned char*>(c.in.data() + pos);
      std::size_t len = p[1] & 0x7f;
      std::size_t head = 2;
      if (len == 126) {
        if (c.in.size() - pos < 4) break;
        len = (static_cast<std::size_t>(p[2]) << 8) | p[3];
        head = 4;
      } else if (len == 127) {
        return close(c);  // nothing this bench sends is that large
      }
      const std::size_t mask_at = head;
      if (p[1] & 0x80) head += 4;
      if (c.in.size() - pos < head + len) break;
      std::string text(c.in, pos + head, len);
      if (p[1] & 0x80) {
        for (std::size_t i = 0; i < len; ++i) text[i] = static_cast<char>(text[i] ^ p[mask_at + (i & 3)]);
      }
      const unsigned opcode = p[0] & 0x0f;
      pos += head + len;
      if (opcode == 8) return close(c);
      if (opcode == 1) on_text(c, text);
    }
    c.in.erase(0, pos);
  }

  void on_text(Conn& c, std::string_view text) {
    if (text.starts_with("40")) {
      c.control = text.find("\"control\":true") != std::string_view::npos;
      c.joined = !c.control;
      append_frame(c.out, R"(40{"sid":"limit-socket"})");
      return flush(c);
    }
    if (!c.control || !text.starts_with("42")) return;  // pongs and the rest
    // "42<ack id>[name, args]": start or stop the ticker, then the ack.
    std::size_t digits = 2;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    const std::string_view ack_id = text.substr(2, digits - 2);
    const std::string_view body = text.substr(digits);
    if (body.find("\"bench:start\"") != std::string_view::npos) {
      int interval = 10;
      if (auto at = body.find("\"intervalMs\":"); at != std::string_view::npos) interval = std::atoi(body.data() + at + 13);
      ticker_.start(body.find("\"flood\"") != std::string_view::npos, interval);
    } else if (body.find("\"bench:stop\"") != std::string_view::npos) {
      ticker_.stop();
    }
    if (!ack_id.empty()) {
      append_frame(c.out, "43" + std::string(ack_id) + "[]");
      flush(c);
    }
  }

  // Writes all that is queued in one call; waits for room when the socket is full.
  void flush(Conn& c) {
    while (c.out_at < c.out.size()) {
      const ssize_t n = ::send(c.fd, c.out.data() + c.out_at, c.out.size() - c.out_at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        c.out_at += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      return close(c);
    }
    if (c.out_at == c.out.size()) {
      c.out.clear();
      c.out_at = 0;
    }
    const bool want_out = c.out_at < c.out.size();
    if (want_out != c.want_out) {
      c.want_out = want_out;
      epoll_event ev{};
      ev.events = EPOLLIN | (want_out ? EPOLLOUT : 0u);
      ev.data.ptr = &c;
      epoll_ctl(ep_, EPOLL_CTL_MOD, c.fd, &ev);
    }
  }

  void close(Conn& c) {
    if (c.fd < 0) return;
    epoll_ctl(ep_, EPOLL_CTL_DEL, c.fd, nullptr);
    ::close(c.fd);
    c.fd = -1;
  }

  Ticker& ticker_;
  int ep_ = -1;
  int wake_ = -1;
  std::mutex mu_;
  std::condition_variable taken_;
  std::vector<int> new_fds_;
  Batch batch_;
  std::vector<std::unique_ptr<Conn>> conns_;
};

}  // namespace

int main(int argc, char** argv) {
  const auto port = static_cast<std::uint16_t>(argc > 1 ? std::atoi(argv[1]) : 0);
  const int loops_wanted = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 4096) != 0) {
    std::perror("broadcast-limit-server: bind");
    return 1;
  }
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);

  Ticker ticker;
  std::vector<std::unique_ptr<Loop>> loops;
  std::vector<std::thread> threads;
  for (int i = 0; i < loops_wanted; ++i) loops.push_back(std::make_unique<Loop>(ticker));
  for (auto& loop : loops) threads.emplace_back([&loop] { loop->run(); });

  std::thread emitter([&] {
    while (Batch batch = ticker.next()) {
      for (auto& loop : loops) loop->broadcast(batch);
    }
  });
  std::thread acceptor([&] {
    std::size_t next = 0;
    for (;;) {
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) {
        if (g_stop.load()) return;
        continue;
      }
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      loops[next++ % loops.size()]->adopt(fd);
    }
  });

  std::printf("listening %u\n", ntohs(addr.sin_port));
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop_signals, &signal);

  g_stop = true;
  ticker.shutdown();
  ::shutdown(listener, SHUT_RDWR);
  ::close(listener);
  for (auto& loop : loops) loop->poke();
  emitter.join();
  acceptor.join();
  for (auto& t : threads) t.join();
  return 0;
}
