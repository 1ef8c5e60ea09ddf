// An HTTP exchange that records its answer, for handlers tested without a
// server.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/http_exchange.h"

namespace cv::testing {

class FakeExchange final : public net::HttpExchange {
 public:
  explicit FakeExchange(net::HttpRequest r) : request_(std::move(r)) {}
  const net::HttpRequest& request() const override { return request_; }
  void respond(net::HttpResponse response) override {
    // The first answer stays. A handler that responds 401 and then 200 is still seen as 401.
    if (!response_) response_ = std::move(response);
  }
  // An upgrade leaves no trace, so response() remains empty after it.
  void accept_websocket(std::shared_ptr<net::WebSocketHandler>, net::WebSocketOptions) override {}
  // Empty until respond has been called; check it before dereferencing.
  const std::optional<net::HttpResponse>& response() const { return response_; }

 private:
  net::HttpRequest request_;
  std::optional<net::HttpResponse> response_;
};

// Returns the concrete type so that a test can hand the exchange to a handler and afterwards read
// response() from the same object.
inline std::shared_ptr<FakeExchange> make_exchange(std::string method, std::string target, std::string body = {},
                                                   std::vector<net::HttpHeader> headers = {}) {
  net::HttpRequest r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.body = std::move(body);
  r.headers = std::move(headers);
  return std::make_shared<FakeExchange>(std::move(r));
}

}  // namespace cv::testing
