// The WebSocket side of a session: either a session opened directly over
// WebSocket, or a probe that upgrades a polling session ("2probe", "3probe",
// then "5") and takes over its transport.
#pragma once

#include <memory>

#include "net/http_exchange.h"
#include "net/timer_service.h"
#include "socketio/engineio/session.h"

namespace cv::engineio {

class Engine;

class WebSocketTransport final : public net::WebSocketHandler,
                                 public std::enable_shared_from_this<WebSocketTransport> {
 public:
  // A new session over WebSocket, opened with `request`.
  WebSocketTransport(Engine& engine, std::weak_ptr<void> engine_alive, net::HttpRequest request);
  // A probe for the polling session `session`.
  WebSocketTransport(Engine& engine, std::weak_ptr<void> engine_alive, std::shared_ptr<Session> session);

  void on_open(std::shared_ptr<net::WebSocket> socket) override;
  void on_message(std::string&& data, bool binary) override;
  void on_close() override;

 private:
  enum class State { Fresh, Probing, Active, Dead };
  void fail_probe();
  Engine* engine();

  Engine* engine_;
  std::weak_ptr<void> alive_;
  net::HttpRequest request_;
  std::weak_ptr<Session> session_;
  std::shared_ptr<net::WebSocket> ws_;
  State state_;
  bool probe_answered_ = false;
  net::TimerId upgrade_timer_ = 0;
};

}  // namespace cv::engineio
