// The WebSocket underneath a DevTools session or the cloud link, reduced to
// what a protocol client needs: whole text frames in, whole text frames out.
// Control frames (ping/pong) and binary frames surface only as a sign of life.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace cv {

using SteadyClock = std::chrono::steady_clock;
using Deadline = SteadyClock::time_point;

struct WireFrame {
  // Activity: a frame with nothing for the owner (a ping, a pong, a binary
  // frame) arrived; the connection is alive.
  enum class Kind { Text, Activity, Closed, Error, TimedOut };
  Kind kind = Kind::TimedOut;
  std::string text;  // the frame for Text, the client's error text for Error
};

class FrameTransport {
 public:
  virtual ~FrameTransport() = default;
  // The next text frame, or how the wait ended. Frames that arrived before the
  // call are returned first; a TimedOut leaves the stream intact.
  virtual boost::asio::awaitable<WireFrame> next(Deadline deadline) = 0;
  // Sends one text frame; the client's error text on failure. Sends from
  // several tasks of one strand go out whole, one after another.
  virtual boost::asio::awaitable<std::optional<std::string>> send_text(std::string text) = 0;
  // Sends text frames in order, taking its turn with send_text; the client's
  // error text on failure. The WebSocket client writes them all at once.
  virtual boost::asio::awaitable<std::optional<std::string>> send_texts(std::vector<std::string> texts) {
    for (auto& text : texts) {
      if (auto error = co_await send_text(std::move(text))) co_return error;
    }
    co_return std::nullopt;
  }
  // Drops the connection; pending and later waits end as Closed.
  virtual void close() = 0;
  // Whether bytes that no frame handed over holds yet wait to be read: the
  // rest of a burst the peer has already written.
  virtual bool bytes_waiting() { return false; }
};

}  // namespace cv
