// What a handler holds while it answers one request: the request itself, a
// way to answer it now or later (long polling), and, for upgrade requests,
// a way to turn the connection into a WebSocket.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/http_message.h"
#include "net/queued_total.h"

namespace cv::net {

struct WsFrame {
  std::shared_ptr<const std::string> data;
  bool binary = false;
  // The peer may miss it: WebSocket::shed drops it while it waits.
  bool droppable = false;
};

// What a frame waiting to be written weighs: its payload, and what queueing
// it costs besides (its place in the queue, its header).
inline constexpr std::size_t kQueuedFrameCost = 64;
constexpr std::size_t queued_frame_weight(std::size_t payload) { return payload + kQueuedFrameCost; }

// An open WebSocket. Call on the server's strand only.
class WebSocket {
 public:
  virtual ~WebSocket() = default;
  // Queues a frame; false once the socket is closing or closed.
  virtual bool send(WsFrame frame) = 0;
  // The same, unless `most` frames are queued already: then false, and the
  // frame is not queued. One step, for the sender that checks for room
  // before every frame.
  virtual bool send_within(WsFrame frame, std::size_t most) = 0;
  // Sends the close frame after the queued frames; the handler's on_close follows.
  virtual void close(std::uint16_t code = 1000) = 0;
  // Frames queued and not yet written.
  virtual std::size_t queued() const = 0;
  // What those frames weigh (queued_frame_weight).
  virtual std::size_t queued_bytes() const = 0;
  // Closes now: the frames not yet started are dropped, and the close frame
  // goes as soon as the frame being written (if any) is through.
  virtual void abandon(std::uint16_t code) = 0;
  // Drops the droppable frames that wait and no write has started; returns
  // how many.
  virtual std::size_t shed() = 0;
  // Since when the frames that wait have waited with nothing written: the
  // time the first of them was queued, or the last write that went
  // through; time_point::max() while nothing waits.
  virtual std::chrono::steady_clock::time_point waiting_since() const = 0;
  // While held, nothing more is read from the peer: what it sends waits in
  // the kernel, and then on the peer's side, instead of being read and
  // parsed here. A read turn in progress ends first; a close from this side
  // lets go of the hold, so the closing handshake is read.
  virtual void hold_reads(bool hold) = 0;
};

class WebSocketHandler {
 public:
  virtual ~WebSocketHandler() = default;
  virtual void on_open(std::shared_ptr<WebSocket> socket) = 0;
  virtual void on_message(std::string&& data, bool binary) = 0;
  // Called once, when the connection is gone for any reason.
  virtual void on_close() = 0;
};

struct WebSocketOptions {
  std::size_t max_message = 1'000'000;  // larger messages close the socket with 1009
  // From the first close frame either way to the closed socket, however
  // the peer behaves.
  std::chrono::milliseconds close_timeout = std::chrono::seconds(30);
  // When set, what every connection sharing it has queued and not yet
  // written, by weight (WebSocket::queued_bytes, summed).
  std::shared_ptr<QueuedTotal> queued_total;
};

class HttpExchange {
 public:
  virtual ~HttpExchange() = default;
  virtual const HttpRequest& request() const = 0;
  // The answer; only the first call counts. Safe from any thread.
  virtual void respond(HttpResponse response) = 0;
  // Upgrade requests only: accepts the WebSocket handshake and hands the
  // connection to `handler`. Call on the server's strand.
  virtual void accept_websocket(std::shared_ptr<WebSocketHandler> handler, WebSocketOptions options) = 0;
};

}  // namespace cv::net
