// The client end of a WebSocket in tests: a blocking loopback TCP socket
// with a minimal frame writer (masked, as clients send) and reader. Every
// read waits on the socket with an upper bound, so a fault fails the test
// instead of hanging it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <cstring>

#include "ws_client_frames.h"

namespace cv::testing {

inline constexpr auto kPeerWait = std::chrono::seconds(20);

struct PeerFrame {
  std::uint8_t opcode = 0;
  std::string payload;
  std::uint16_t close_code() const {
    if (payload.size() < 2) return 0;
    return static_cast<std::uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                      static_cast<unsigned char>(payload[1]));
  }
};

// A client frame: FIN set, masked unless told otherwise.
inline std::string client_frame(std::uint8_t opcode, std::string_view payload, bool masked = true) {
  FrameSpec spec;
  spec.opcode = opcode;
  spec.payload = std::string(payload);
  spec.masked = masked;
  return frame(spec);
}

inline std::string client_close(std::uint16_t code) {
  const char payload[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  return client_frame(8, std::string_view(payload, 2));
}

class TestPeer {
 public:
  explicit TestPeer(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (fd_ < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
  }
  ~TestPeer() { close(); }
  TestPeer(const TestPeer&) = delete;
  TestPeer& operator=(const TestPeer&) = delete;

  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void shutdown_write() { ::shutdown(fd_, SHUT_WR); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Waits until the server has sent something this side has not read.
  bool wait_readable() {
    if (have_ > 0) return true;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kPeerWait).count())) == 1;
  }

  // Up to and including the blank line of an HTTP head.
  std::string read_http_head() {
    std::string head;
    while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) head.push_back(byte());
    return head;
  }

  // The next frame; nullopt when the server ended its side instead.
  std::optional<PeerFrame> read_frame() {
    if (!fill(1)) return std::nullopt;
    PeerFrame f;
    unsigned char b0 = static_cast<unsigned char>(byte());
    unsigned char b1 = static_cast<unsigned char>(byte());
    if ((b0 & 0x80) == 0 || (b1 & 0x80) != 0) throw std::runtime_error("not a final, unmasked frame");
    f.opcode = b0 & 0x0F;
    std::uint64_t n = b1 & 0x7F;
    int extra = n == 126 ? 2 : n == 127 ? 8 : 0;
    if (extra) n = 0;
    for (int i = 0; i < extra; ++i) n = (n << 8) | static_cast<unsigned char>(byte());
    f.payload.reserve(n);
    while (f.payload.size() < n) {
      if (!fill(1)) throw std::runtime_error("connection ended inside a frame");
      std::size_t take = std::min<std::size_t>(have_, n - f.payload.size());
      f.payload.append(buf_ + pos_, take);
      pos_ += take;
      have_ -= take;
    }
    return f;
  }

  // True when the server ends its side with nothing more sent.
  bool at_end() { return !fill(1); }

 private:
  char byte() {
    if (!fill(1)) throw std::runtime_error("connection ended early");
    --have_;
    return buf_[pos_++];
  }
  // False at the end of the stream.
  bool fill(std::size_t need) {
    while (have_ < need) {
      if (pos_ > 0) {
        std::memmove(buf_, buf_ + pos_, have_);
        pos_ = 0;
      }
      if (!wait_readable_raw()) throw std::runtime_error("timed out waiting for the server");
      ssize_t n = ::recv(fd_, buf_ + have_, sizeof buf_ - have_, 0);
      if (n == 0) return false;
      if (n < 0) {
        if (errno == ECONNRESET) return false;
        throw std::runtime_error("recv");
      }
      have_ += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool wait_readable_raw() {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kPeerWait).count())) == 1;
  }

  int fd_;
  char buf_[64 * 1024];
  std::size_t pos_ = 0;
  std::size_t have_ = 0;
};

}  // namespace cv::testing
