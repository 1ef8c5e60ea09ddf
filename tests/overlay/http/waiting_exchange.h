// An HTTP exchange whose answer may arrive from another thread, and a helper
// that runs one request through a router and waits for it.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/http_exchange.h"
#include "net/router.h"

namespace cv::testing {

class WaitingExchange final : public net::HttpExchange {
 public:
  explicit WaitingExchange(net::HttpRequest r) : request_(std::move(r)) {}
  const net::HttpRequest& request() const override { return request_; }
  void respond(net::HttpResponse response) override {
    if (!answered_.exchange(true)) promise_.set_value(std::move(response));
  }
  void accept_websocket(std::shared_ptr<net::WebSocketHandler>, net::WebSocketOptions) override {}
  std::future<net::HttpResponse> future() { return promise_.get_future(); }

 private:
  net::HttpRequest request_;
  std::atomic<bool> answered_{false};
  std::promise<net::HttpResponse> promise_;
};

inline net::HttpResponse run_request(const net::Router& router, std::string target,
                                     std::vector<net::HttpHeader> headers = {}, std::string method = "GET") {
  net::HttpRequest r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.headers = std::move(headers);
  auto exchange = std::make_shared<WaitingExchange>(std::move(r));
  auto answer = exchange->future();
  router.handle(exchange);
  // A hang here is a handler that never answers; the bound only keeps the
  // test run from stalling.
  if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    net::HttpResponse none;
    none.status = 0;
    return none;
  }
  return answer.get();
}

inline std::string header_or_empty(const net::HttpResponse& r, std::string_view name) {
  const std::string* v = r.header(name);
  return v ? *v : std::string();
}

}  // namespace cv::testing
