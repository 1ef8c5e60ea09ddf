// One Engine.IO session: its transport (a pending long-poll or a WebSocket),
// its bounded outbound buffer, the heartbeat, and the upgrade from polling.
// Lives on the server's strand.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_exchange.h"
#include "net/queued_total.h"
#include "net/timer_service.h"
#include "socketio/engineio/config.h"
#include "socketio/engineio/delivery.h"
#include "socketio/engineio/packet.h"

namespace cv::engineio {

class Engine;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Engine& engine, std::string id, std::shared_ptr<const net::HttpRequest> handshake);
  ~Session();

  const std::string& id() const { return id_; }
  // The request that opened the session (its headers and query); no body.
  const net::HttpRequest& handshake() const { return *handshake_; }
  // Shared, so the layers above can keep it without a copy per socket.
  const std::shared_ptr<const net::HttpRequest>& shared_handshake() const { return handshake_; }
  std::string_view transport() const { return ws_ ? "websocket" : "polling"; }
  bool closed() const { return closed_; }

  // Queues messages as one unit: all of them, or none when the session is
  // closed or its buffer lacks room (see Delivery). Never waits.
  bool send(const std::vector<Frame>& messages, Delivery delivery = Delivery::Optional);
  bool send(const Frame& message, Delivery delivery = Delivery::Optional);
  // Messages waiting to be written, and what they weigh.
  std::size_t buffered() const;
  std::size_t buffered_bytes() const;
  // Messages have waited for `for` or longer with nothing written.
  bool stalled(std::chrono::steady_clock::time_point now, std::chrono::milliseconds for_at_least) const;
  // Drops the droppable messages that wait and no write has started;
  // returns how many.
  std::size_t shed();
  // Over a WebSocket, stops reading the peer until let go (net::WebSocket::
  // hold_reads); a poll's body is bounded by its request, so polling reads on.
  // While held, the wait for a pong stands still: the peer's answer may be
  // among what is left unread, and only the time it is read counts.
  void hold_reads(bool hold);

  // Server-side close: what is queued still goes out first (over polling,
  // on the client's next poll, and the close alone on the poll after it).
  void close(std::string_view reason = "forced close") { shut(reason, true); }

  // The peer broke the protocol: no drain.
  void close_on_error(std::string_view reason) { shut(reason, false); }

  // Transport side, used by the engine and its transports.
  void start(std::shared_ptr<net::WebSocket> ws);
  void on_poll(std::shared_ptr<net::HttpExchange> exchange);
  void on_post(const std::shared_ptr<net::HttpExchange>& exchange);
  void on_packet(Packet packet);
  void on_transport_closed(const net::WebSocket* ws);
  // A probe WebSocket may attach only to a polling session without one.
  bool can_upgrade() const { return !ws_ && !probe_attached_ && !closed_; }
  void attach_probe() { probe_attached_ = true; }
  void begin_upgrade();  // the probe was answered: polls now only get noop
  void finish_upgrade(std::shared_ptr<net::WebSocket> ws);
  void abandon_upgrade();

 private:
  bool has_room(std::size_t count, std::size_t weight, Delivery delivery);
  // A message it must not miss found no room: the session closes at once.
  void fall_behind();
  void push_control(Frame frame);
  // The polling buffer, its weight kept with it.
  void buffer_push(Frame frame);
  std::vector<Frame> buffer_take();
  void flush_poll();
  void schedule_ping();
  void on_ping_due();
  // Runs the pong's time-out for what is left of it.
  void arm_pong_timeout();
  void stop_heartbeat();
  // Ends the session from our side; `drain` keeps a polling session until
  // its polls have taken its buffer and then the close. Errors do not drain.
  void shut(std::string_view reason, bool drain);
  void finish_close(std::string_view reason);
  void answer_poll(std::vector<Frame> frames);
  // A poll while draining: what was queued, else the close, and the session goes.
  void answer_drain_poll();
  void drop();

  Engine* engine_;
  std::string id_;
  std::shared_ptr<const net::HttpRequest> handshake_;
  std::shared_ptr<net::WebSocket> ws_;
  std::shared_ptr<net::HttpExchange> pending_get_;
  std::vector<Frame> buffer_;
  std::size_t buffer_bytes_ = 0;
  std::chrono::steady_clock::time_point buffer_since_;  // when the polling buffer's oldest message came
  // What every session of the engine has buffered, this one's polling buffer included.
  std::shared_ptr<net::QueuedTotal> buffered_total_;
  bool probe_attached_ = false;
  bool upgrading_ = false;
  bool closed_ = false;
  bool draining_ = false;  // closed, waiting for the polls that take the buffer, the close last
  net::TimerId ping_timer_ = 0;
  net::TimerId timeout_timer_ = 0;
  bool reads_held_ = false;
  bool awaiting_pong_ = false;
  std::chrono::milliseconds pong_time_left_{0};  // of the pong's time-out, while awaiting it
  std::chrono::steady_clock::time_point pong_timeout_armed_at_;

  friend class Engine;
};

}  // namespace cv::engineio
