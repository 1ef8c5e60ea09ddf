// A socket.io v5 server over Engine.IO v4. Mount handle() on the endpoint
// path of an HTTP router; get namespaces with of(). Everything runs on the
// HTTP server's strand: from other threads, post to it first.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "net/http_exchange.h"
#include "net/timer_service.h"
#include "socketio/engineio/config.h"
#include "socketio/engineio/engine.h"
#include "socketio/socketio/client.h"
#include "socketio/socketio/namespace.h"

namespace cv::sio {

struct ServerConfig {
  engineio::EngineConfig engine;
  std::chrono::milliseconds connect_timeout{45'000};  // to join a first namespace
  std::chrono::milliseconds ack_timeout{5'000};       // default for emits that want an answer
};

class Server final : public engineio::EngineHandler {
 public:
  Server(ServerConfig config, net::TimerService& timers);
  ~Server() override;

  // The namespace of that name, created on first use ("/" always exists).
  Namespace& of(const std::string& name);
  Namespace* find(const std::string& name);

  void handle(const std::shared_ptr<net::HttpExchange>& exchange) { engine_.handle(exchange); }
  // Disconnects every socket of every namespace and closes every connection.
  void close();

  const ServerConfig& config() const { return config_; }
  net::TimerService& timers() { return timers_; }
  std::string new_socket_id() { return engine_.config().make_id(); }
  std::size_t connection_count() const { return clients_.size(); }
  // Like connection_count, but counting the closed ones until their last
  // queued packets are taken (a polling client's final poll).
  std::size_t open_sessions() const { return engine_.session_count(); }
  // What waits to be written to every socket together (read on the strand).
  const std::shared_ptr<net::QueuedTotal>& buffered_total() const { return engine_.buffered_total(); }

  void on_open(const std::shared_ptr<engineio::Session>& session) override;
  void on_message(const std::shared_ptr<engineio::Session>& session, std::string&& data, bool binary) override;
  void on_close(const std::shared_ptr<engineio::Session>& session, std::string_view reason) override;
  void on_shed(const std::shared_ptr<engineio::Session>& session, std::size_t messages) override;
  // Who hears of the packets dropped while they waited for a socket whose
  // connection stalled, or held the most past four times the bound of all
  // (engineio::Delivery::Droppable): the socket and how many.
  void on_packets_shed(std::function<void(const Socket& socket, std::size_t packets)> listener) {
    shed_listener_ = std::move(listener);
  }

 private:
  ServerConfig config_;
  net::TimerService& timers_;
  engineio::Engine engine_;
  std::map<std::string, std::unique_ptr<Namespace>> namespaces_;
  std::unordered_map<engineio::Session*, std::shared_ptr<Client>> clients_;
  std::function<void(const Socket&, std::size_t)> shed_listener_;
};

}  // namespace cv::sio
