// In-process stand-ins for the HTTP server and the clock, so the Engine.IO
// and socket.io state machines run deterministically in unit tests.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../net/fake_exchange.h"
#include "net/http_exchange.h"
#include "net/timer_service.h"
#include "socketio/engineio/engine.h"
#include "socketio/engineio/packet.h"

namespace cv::testing {

class FakeTimers final : public net::TimerService {
 public:
  net::TimerId start_timer(std::chrono::milliseconds delay, std::function<void()> fn) override {
    auto id = next_++;
    timers_[id] = {now_ + delay.count(), std::move(fn)};
    return id;
  }
  void cancel_timer(net::TimerId id) override { timers_.erase(id); }
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_));
  }

  // Moves the clock forward, firing what falls due in time order.
  void advance(long ms) {
    long until = now_ + ms;
    for (;;) {
      auto due = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.first <= until && (due == timers_.end() || it->second.first < due->second.first)) due = it;
      }
      if (due == timers_.end()) break;
      now_ = due->second.first;
      auto fn = std::move(due->second.second);
      timers_.erase(due);
      fn();
    }
    now_ = until;
  }
  std::size_t pending() const { return timers_.size(); }

 private:
  long now_ = 0;
  net::TimerId next_ = 1;
  std::map<net::TimerId, std::pair<long, std::function<void()>>> timers_;
};

// The server's side of a WebSocket with no socket under it: what the server
// sends is recorded, and whether it holds the peer's reads.
class FakeWebSocket final : public net::WebSocket {
 public:
  bool send(net::WsFrame frame) override {
    if (closed) return false;
    sent.push_back(*frame.data);
    return true;
  }
  bool send_within(net::WsFrame frame, std::size_t) override { return send(std::move(frame)); }
  void close(std::uint16_t) override { closed = true; }
  std::size_t queued() const override { return 0; }
  std::size_t queued_bytes() const override { return 0; }
  void abandon(std::uint16_t code) override {
    closed = true;
    abandoned = code;
  }
  std::size_t shed() override { return 0; }
  std::chrono::steady_clock::time_point waiting_since() const override {
    return std::chrono::steady_clock::time_point::max();
  }
  void hold_reads(bool hold) override { held = hold; }

  std::vector<std::string> sent;
  bool closed = false;
  bool held = false;
  std::uint16_t abandoned = 0;  // the code abandon() closed with
};

// A WebSocket upgrade handed straight to its handler; the test feeds the
// peer's messages to `handler`.
class WebSocketExchange final : public net::HttpExchange {
 public:
  explicit WebSocketExchange(std::string target) {
    request_.method = "GET";
    request_.target = std::move(target);
    request_.websocket_upgrade = true;
  }
  const net::HttpRequest& request() const override { return request_; }
  void respond(net::HttpResponse response) override {
    if (!response_) response_ = std::move(response);
  }
  void accept_websocket(std::shared_ptr<net::WebSocketHandler> accepted, net::WebSocketOptions) override {
    handler = std::move(accepted);
    handler->on_open(socket);
  }

  std::shared_ptr<FakeWebSocket> socket = std::make_shared<FakeWebSocket>();
  std::shared_ptr<net::WebSocketHandler> handler;
  std::optional<net::HttpResponse> response_;

 private:
  net::HttpRequest request_;
};

// A long-polling client driving an endpoint's handle() directly.
template <typename Endpoint>
class PollingPeer {
 public:
  PollingPeer(Endpoint& endpoint, std::vector<net::HttpHeader> headers = {}) : endpoint_(endpoint) {
    auto ex = make_exchange("GET", "/socket.io/?EIO=4&transport=polling", {}, std::move(headers));
    endpoint_.handle(ex);
    const std::string& body = ex->response()->body;
    auto start = body.find("\"sid\":\"") + 7;
    sid_ = body.substr(start, body.find('"', start) - start);
  }
  const std::string& sid() const { return sid_; }
  unsigned post(std::string body) {
    auto ex = make_exchange("POST", url(), std::move(body));
    endpoint_.handle(ex);
    return ex->response() ? ex->response()->status : 0;
  }
  // Starts a poll; its answer may come later.
  std::shared_ptr<FakeExchange> poll() {
    auto ex = make_exchange("GET", url());
    endpoint_.handle(ex);
    return ex;
  }
  // What the client has received: the answer of its waiting poll, or of a
  // new one; "<pending>" while the poll waits, "<status>" for errors.
  std::string poll_now() {
    auto ex = pending_ ? pending_ : poll();
    if (!ex->response()) {
      pending_ = ex;
      return "<pending>";
    }
    pending_.reset();
    return ex->response()->status == 200 ? ex->response()->body : "<" + std::to_string(ex->response()->status) + ">";
  }

 private:
  std::string url() const { return "/socket.io/?EIO=4&transport=polling&sid=" + sid_; }
  Endpoint& endpoint_;
  std::string sid_;
  std::shared_ptr<FakeExchange> pending_;
};

}  // namespace cv::testing
