// The client side of the broadcast benchmark: N socket.io clients over bare
// TCP sockets, spread over a few threads that each wait on their own epoll
// instance. Every client does the WebSocket upgrade, the socket.io CONNECT
// ("40") and answers Engine.IO pings; each "tick" it receives counts as a
// delivery, and while latency is being measured, the time from the tick's
// "t" (wall-clock µs, set by the server when it emitted) to the read that
// completed its frame is kept. A generator must cost far less per message
// than the servers it measures; this one reads and scans each frame once.
//
//   sio-bench-clients <port> <clients> [threads] [--path P] [--event E] [--auth JSON] [--presets N]
//
// The options let it stand in for other pages: the server's path ("/socket.io"),
// the event counted ("tick"; "*" counts every event), and the CONNECT packet's auth object, in which
// "{preset}" becomes the client's index modulo N (8 by default).
// Prints "ready" once every client is connected, then takes commands on
// standard input, one per line: "reset" (zero the counts), "latency-on",
// "latency-off", "report" (one JSON line: deliveries, the fewest of one
// client, broadcasts seen, how busy the busiest thread was, the latency
// samples in µs), "count" (deliveries only) and "close".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double micros(const timespec& ts) {
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// When the data read by `msg` reached the socket: the kernel's receive
// timestamp, so that how soon a client thread gets to run is not counted
// (the server's latency ends when its bytes are in the client's socket).
// Without one, the time of the read.
double arrival_micros(msghdr& msg) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      timespec ts{};
      std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
      return micros(ts);
    }
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return micros(now);
}

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "sio-bench-clients: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

struct Options {
  std::string path = "/socket.io";
  std::string event = "tick";
  std::string auth;  // the CONNECT packet's object; none when empty
  int presets = 8;
};

// A masked client text frame (payloads under 64 KiB only).
std::string masked_text(std::string_view text) {
  std::string frame;
  frame.push_back(static_cast<char>(0x81));
  if (text.size() < 126) {
    frame.push_back(static_cast<char>(0x80 | text.size()));
  } else {
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>(text.size() >> 8));
    frame.push_back(static_cast<char>(text.size() & 0xff));
  }
  const unsigned char key[4] = {0x12, 0x34, 0x56, 0x78};
  frame.append(reinterpret_cast<const char*>(key), 4);
  for (std::size_t i = 0; i < text.size(); ++i) frame.push_back(static_cast<char>(text[i] ^ key[i & 3]));
  return frame;
}

void send_all(int fd, const std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n > 0) {
      off += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      die("send");
    }
  }
}

// The number after `key` in a tick's JSON.
double number_after(std::string_view text, std::string_view key) {
  auto at = text.find(key);
  if (at == std::string_view::npos) return -1;
  const char* p = text.data() + at + key.size();
  const char* end = text.data() + text.size();
  double value = -1;
  std::from_chars(p, end, value);
  return value;
}

struct Client {
  int fd = -1;
  bool upgraded = false;
  bool connected = false;
  std::string connect_packet;
  std::uint64_t deliveries = 0;  // since the last reset
  std::string pending;  // an unfinished frame, or the unfinished upgrade response
};

struct Counters {
  std::uint64_t deliveries = 0;
  double first_seq = -1;
  double last_seq = -1;
  std::vector<double> samples;
  Clock::duration busy{};
  std::uint64_t fewest = 0;
};

class Worker {
 public:
  Worker(sockaddr_in addr, int count, const Options& options, int first_index)
      : addr_(addr), clients_(static_cast<std::size_t>(count)), options_(options) {
    tick_prefix_ = options.event == "*" ? std::string("42[") : "42[\"" + options.event + "\"";
    int index = first_index;
    for (auto& c : clients_) {
      std::string auth = options.auth;
      if (auto at = auth.find("{preset}"); at != std::string::npos) {
        auth.replace(at, 8, std::to_string(index % std::max(1, options.presets)));
      }
      c.connect_packet = "40" + auth;
      ++index;
    }
  }

  void connect_all() {
    epfd_ = epoll_create1(0);
    if (epfd_ < 0) die("epoll_create1");
    for (auto& c : clients_) {
      c.fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if (c.fd < 0) die("socket");
      if (::connect(c.fd, reinterpret_cast<const sockaddr*>(&addr_), sizeof addr_) != 0) die("connect");
      int one = 1;
      setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      setsockopt(c.fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
      char host[64];
      std::snprintf(host, sizeof host, "127.0.0.1:%u", ntohs(addr_.sin_port));
      send_all(c.fd, "GET " + options_.path + "/?EIO=4&transport=websocket HTTP/1.1\r\nHost: " + host +
                         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.ptr = &c;
      if (epoll_ctl(epfd_, EPOLL_CTL_ADD, c.fd, &ev) != 0) die("epoll_ctl");
    }
  }

  void run(std::atomic<bool>& stop) {
    epoll_event events[256];
    while (!stop.load(std::memory_order_relaxed)) {
      int n = epoll_wait(epfd_, events, 256, 100);
      auto start = Clock::now();
      for (int i = 0; i < n; ++i) on_readable(*static_cast<Client*>(events[i].data.ptr));
      std::lock_guard lock(mu_);
      counters_.busy += Clock::now() - start;
    }
  }

  bool all_connected() {
    std::lock_guard lock(mu_);
    return connected_ == clients_.size();
  }
  std::uint64_t deliveries() {
    std::lock_guard lock(mu_);
    return counters_.deliveries;
  }
  void set_measuring(bool on) { measuring_.store(on, std::memory_order_relaxed); }
  Counters take(bool reset) {
    std::lock_guard lock(mu_);
    Counters out = counters_;
    out.fewest = clients_.empty() ? 0 : UINT64_MAX;
    for (const auto& c : clients_) out.fewest = std::min(out.fewest, c.deliveries);
    if (reset) {
      counters_ = {};
      for (auto& c : clients_) c.deliveries = 0;
    }
    return out;
  }
  void close_all() {
    for (auto& c : clients_) ::close(c.fd);
  }

 private:
  void on_readable(Client& c) {
    char buf[16384];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    for (;;) {
      iovec iov{buf, sizeof buf};
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      ssize_t n = ::recvmsg(c.fd, &msg, MSG_DONTWAIT);
      if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        epoll_ctl(epfd_, EPOLL_CTL_DEL, c.fd, nullptr);  // the server went away
        return;
      }
      double at = arrival_micros(msg);
      std::string_view in(buf, static_cast<std::size_t>(n));
      if (!c.pending.empty()) {
        c.pending.append(in);
        std::string joined = std::move(c.pending);
        c.pending.clear();
        consume(c, joined, at);
      } else {
        consume(c, in, at);
      }
      if (static_cast<std::size_t>(n) < sizeof buf) return;
    }
  }

  void consume(Client& c, std::string_view in, double at) {
    std::size_t pos = 0;
    if (!c.upgraded) {
      auto end = in.find("\r\n\r\n");
      if (end == std::string_view::npos) {
        c.pending.assign(in);
        return;
      }
      if (in.substr(0, 12) != "HTTP/1.1 101") {
        std::fprintf(stderr, "sio-bench-clients: upgrade refused\n");
        std::exit(1);
      }
      c.upgraded = true;
      pos = end + 4;
    }
    while (in.size() - pos >= 2) {
      auto b0 = static_cast<unsigned char>(in[pos]);
      std::size_t len = static_cast<unsigned char>(in[pos + 1]) & 0x7f;
      std::size_t head = 2;
      if (len == 126) {
        if (in.size() - pos < 4) break;
        len = (static_cast<std::size_t>(static_cast<unsigned char>(in[pos + 2])) << 8) |
              static_cast<unsigned char>(in[pos + 3]);
        head = 4;
      } else if (len == 127) {
        if (in.size() - pos < 10) break;
        len = 0;
        for (int i = 0; i < 8; ++i) len = (len << 8) | static_cast<unsigned char>(in[pos + 2 + i]);
        head = 10;
      }
      if (in.size() - pos < head + len) break;
      if ((b0 & 0x0f) == 1) on_text(c, in.substr(pos + head, len), at);
      pos += head + len;
    }
    if (pos < in.size()) c.pending.assign(in.substr(pos));
  }

  void on_text(Client& c, std::string_view text, double at) {
    if (text == "2") return send_all(c.fd, masked_text("3"));  // Engine.IO ping
    if (text.starts_with(tick_prefix_)) {
      double seq = number_after(text, "\"seq\":");
      double t = number_after(text, "\"t\":");
      bool measuring = measuring_.load(std::memory_order_relaxed);
      std::lock_guard lock(mu_);
      ++counters_.deliveries;
      ++c.deliveries;
      if (counters_.first_seq < 0) counters_.first_seq = seq;
      if (seq > counters_.last_seq) counters_.last_seq = seq;
      if (measuring) counters_.samples.push_back(at - t);
      return;
    }
    if (text.starts_with("0{")) return send_all(c.fd, masked_text(c.connect_packet));  // open: join "/"
    if (text.starts_with("40") && !c.connected) {
      c.connected = true;
      std::lock_guard lock(mu_);
      ++connected_;
    }
  }

  sockaddr_in addr_;
  std::vector<Client> clients_;
  const Options& options_;
  std::string tick_prefix_;
  int epfd_ = -1;
  std::atomic<bool> measuring_{false};
  std::mutex mu_;  // only ever contended by the command thread
  Counters counters_;
  std::size_t connected_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: sio-bench-clients <port> <clients> [threads]\n");
    return 2;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int clients = std::atoi(argv[2]);
  int threads = std::max(1, std::min(argc > 3 && argv[3][0] != '-' ? std::atoi(argv[3]) : 4, clients));
  Options options;
  for (int i = 3; i + 1 < argc; ++i) {
    std::string_view flag = argv[i];
    if (flag == "--path") options.path = argv[++i];
    else if (flag == "--event") options.event = argv[++i];
    else if (flag == "--auth") options.auth = argv[++i];
    else if (flag == "--presets") options.presets = std::atoi(argv[++i]);
  }

  std::vector<std::unique_ptr<Worker>> workers;
  for (int i = 0, first = 0; i < threads; ++i) {
    int count = clients / threads + (i < clients % threads);
    workers.push_back(std::make_unique<Worker>(addr, count, options, first));
    first += count;
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> running;
  for (auto& w : workers) {
    w->connect_all();
    running.emplace_back([&stop, &w] { w->run(stop); });
  }
  for (auto& w : workers) {
    while (!w->all_connected()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::printf("ready\n");
  std::fflush(stdout);

  auto since = Clock::now();
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "reset") {
      for (auto& w : workers) w->take(true);
      since = Clock::now();
    } else if (line == "latency-on" || line == "latency-off") {
      for (auto& w : workers) w->set_measuring(line == "latency-on");
    } else if (line == "report") {
      auto elapsed = Clock::now() - since;
      std::uint64_t deliveries = 0;
      double broadcasts = 0;
      std::uint64_t fewest = UINT64_MAX;
      double busiest = 0;
      std::string samples;
      for (auto& w : workers) {
        Counters c = w->take(false);
        deliveries += c.deliveries;
        fewest = std::min(fewest, c.fewest);
        if (c.last_seq >= 0) broadcasts = std::max(broadcasts, c.last_seq - c.first_seq + 1);
        busiest = std::max(busiest, std::chrono::duration<double>(c.busy) / std::chrono::duration<double>(elapsed));
        for (double s : c.samples) {
          char num[32];
          auto r = std::to_chars(num, num + sizeof num, s, std::chars_format::fixed, 1);
          if (!samples.empty()) samples.push_back(',');
          samples.append(num, r.ptr);
        }
      }
      std::printf("{\"deliveries\":%llu,\"fewest\":%llu,\"broadcasts\":%.0f,\"busy\":%.3f,\"samples\":[%s]}\n",
                  static_cast<unsigned long long>(deliveries), static_cast<unsigned long long>(fewest), broadcasts,
                  busiest, samples.c_str());
      std::fflush(stdout);
    } else if (line == "count") {
      std::uint64_t deliveries = 0;
      for (auto& w : workers) deliveries += w->deliveries();
      std::printf("{\"deliveries\":%llu}\n", static_cast<unsigned long long>(deliveries));
      std::fflush(stdout);
    } else if (line == "close") {
      break;
    }
  }
  stop = true;
  for (auto& t : running) t.join();
  for (auto& w : workers) w->close_all();
  return 0;
}
