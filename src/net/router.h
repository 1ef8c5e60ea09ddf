// Path routing with middleware in front. Patterns are made of literal
// segments, "{name}" (one segment) and a final "{*name}" (the rest, slashes
// included); captures are percent-decoded. Routes are tried in the order
// they were added. A matching path with another method gets 405.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http_exchange.h"

namespace cv::net {

class RouteParams {
 public:
  void add(std::string name, std::string value) { values_.emplace_back(std::move(name), std::move(value)); }
  // The captured value, or nullptr when the pattern has no such capture.
  const std::string* get(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::string>> values_;
};

using RouteHandler = std::function<void(std::shared_ptr<HttpExchange>, const RouteParams&)>;
// Returns true to let the request through; false when it has answered itself.
using Middleware = std::function<bool(HttpExchange&)>;

class Router {
 public:
  // GET, with HEAD answered as GET without the body.
  void get(std::string_view pattern, RouteHandler handler);
  void add(std::vector<std::string> methods, std::string_view pattern, RouteHandler handler);
  // Every method on exactly `path` and `path` + "/": for endpoints that do
  // their own method handling (the socket.io endpoint).
  void mount(std::string_view path, std::function<void(std::shared_ptr<HttpExchange>)> handler);
  void use(Middleware middleware);
  // For a path no route matches; default 404 with an empty body.
  void fallback(RouteHandler handler);

  void handle(const std::shared_ptr<HttpExchange>& exchange) const;

 private:
  struct Segment {
    enum Kind { Literal, Capture, Rest } kind;
    std::string text;  // the literal, or the capture's name
  };
  struct Route {
    std::vector<std::string> methods;
    std::vector<Segment> segments;
    RouteHandler handler;
  };
  struct Mount {
    std::string path;
    std::function<void(std::shared_ptr<HttpExchange>)> handler;
  };

  static bool match(const Route& route, std::string_view path, RouteParams& params);

  std::vector<Middleware> middleware_;
  std::vector<Mount> mounts_;
  std::vector<Route> routes_;
  RouteHandler fallback_;
};

}  // namespace cv::net
