// The Engine.IO v4 endpoint: validates requests, opens sessions (polling or
// WebSocket), routes polls, posts and upgrade probes to them, and tells the
// layer above about opened sessions, messages and closes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "net/http_exchange.h"
#include "net/timer_service.h"
#include "socketio/engineio/config.h"
#include "socketio/engineio/session.h"

namespace cv::engineio {

class EngineHandler {
 public:
  virtual ~EngineHandler() = default;
  virtual void on_open(const std::shared_ptr<Session>& session) = 0;
  virtual void on_message(const std::shared_ptr<Session>& session, std::string&& data, bool binary) = 0;
  // Once per session; sends fail from here on.
  virtual void on_close(const std::shared_ptr<Session>& session, std::string_view reason) = 0;
  // Messages that waited for a session were dropped (Session::shed): it had
  // stalled, or held the most past four times the bound of all sessions.
  virtual void on_shed(const std::shared_ptr<Session>& /*session*/, std::size_t /*messages*/) {}
};

// Error codes of the 400 answers, as Engine.IO clients know them.
enum class RequestError { UnknownTransport = 0, UnknownSid = 1, BadHandshakeMethod = 2, BadRequest = 3,
                          Forbidden = 4, UnsupportedProtocolVersion = 5 };

class Engine {
 public:
  Engine(EngineConfig config, net::TimerService& timers, EngineHandler& handler);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Every request to the endpoint path (both "/path" and "/path/").
  void handle(const std::shared_ptr<net::HttpExchange>& exchange);
  // Closes every session (reason "server shutting down").
  void close_all();

  const EngineConfig& config() const { return config_; }
  net::TimerService& timers() { return timers_; }
  // Sessions still known, those that wait for a last poll after their close included.
  std::size_t session_count() const { return sessions_.size(); }
  EngineHandler& handler() { return handler_; }
  // What every session has buffered, by weight (net::queued_frame_weight).
  const std::shared_ptr<net::QueuedTotal>& buffered_total() const { return buffered_total_; }
  // Past the bound of every buffer together: sheds the sessions stalled for
  // EngineConfig::stall_time, a look every quarter of it at most.
  void shed_stalled(std::chrono::steady_clock::time_point now);
  // Past what the sessions that read may hold together: the sessions that
  // hold the most give way, what waits in them and may go again dropped,
  // the largest first, until the total and `weight` are back within
  // `target`. When a look finds nothing to drop, the next waits a quarter
  // of the stall time.
  void shed_largest(std::size_t weight, std::size_t target, std::chrono::steady_clock::time_point now);

  // Used by sessions and transports.
  // `request` without its body.
  std::shared_ptr<Session> open_session(net::HttpRequest request, std::shared_ptr<net::WebSocket> ws);
  void forget(const std::string& id);
  void answer(net::HttpExchange& exchange, net::HttpResponse response) const;
  void reject(net::HttpExchange& exchange, RequestError error) const;
  std::string handshake_packet(const std::string& sid, bool upgrades) const;

 private:
  void handle_new(const std::shared_ptr<net::HttpExchange>& exchange, std::string_view transport);
  void handle_existing(const std::shared_ptr<net::HttpExchange>& exchange, std::string_view transport,
                       const std::string& sid);
  net::WebSocketOptions ws_options() const;

  EngineConfig config_;
  net::TimerService& timers_;
  EngineHandler& handler_;
  std::unordered_map<std::string, std::shared_ptr<Session>> sessions_;
  std::shared_ptr<void> alive_;  // WebSocket transports outlive the engine; they check this first
  const std::shared_ptr<net::QueuedTotal> buffered_total_ = std::make_shared<net::QueuedTotal>();
  std::chrono::steady_clock::time_point last_shed_;
  // After a shed_largest that found nothing to drop, the next look waits for this.
  std::chrono::steady_clock::time_point next_largest_look_;
};

}  // namespace cv::engineio
