/*
 * Turns each pattern into segments once, when it is added, and walks a request's raw path against
 * them. A request passes the middleware in order, then the mounts, then the routes, and the first
 * taker ends the search. When nothing takes it, a path that matched under another method gets 405,
 * ahead of the fallback. Nothing here locks, so finish adding before requests are handled on other
 * threads.
 */
#include "net/router.h"

#include <algorithm>

namespace cv::net {
namespace {

// Never returns an empty list: "/" gives one empty part and "/a/" gives "a" and "", so a trailing
// slash makes a different pattern.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  for (;;) {
    auto slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

}  // namespace

const std::string* RouteParams::get(std::string_view name) const {
  for (const auto& [k, v] : values_) {
    if (k == name) return &v;
  }
  return nullptr;
}

void Router::get(std::string_view pattern, RouteHandler handler) {
  add({"GET", "HEAD"}, pattern, std::move(handler));
}

void Router::add(std::vector<std::string> methods, std::string_view pattern, RouteHandler handler) {
  Route route{std::move(methods), {}, std::move(handler)};
  for (auto part : split_path(pattern)) {
    // Tested before the plain capture, whose condition "{*name}" would meet too.
    if (part.size() >= 3 && part.substr(0, 2) == "{*" && part.back() == '}') {
      route.segments.push_back({Segment::Rest, std::string(part.substr(2, part.size() - 3))});
    } else if (part.size() >= 2 && part.front() == '{' && part.back() == '}') {
      route.segments.push_back({Segment::Capture, std::string(part.substr(1, part.size() - 2))});
    } else {
      route.segments.push_back({Segment::Literal, std::string(part)});
    }
  }
  routes_.push_back(std::move(route));
}

void Router::mount(std::string_view path, std::function<void(std::shared_ptr<HttpExchange>)> handler) {
  mounts_.push_back({std::string(path), std::move(handler)});
}

void Router::use(Middleware middleware) { middleware_.push_back(std::move(middleware)); }

void Router::fallback(RouteHandler handler) { fallback_ = std::move(handler); }

bool Router::match(const Route& route, std::string_view path, RouteParams& params) {
  if (path.empty() || path.front() != '/') return false;
  std::string_view rest = path.substr(1);
  for (std::size_t i = 0; i < route.segments.size(); ++i) {
    const Segment& seg = route.segments[i];
    if (seg.kind == Segment::Rest) {
      if (rest.empty()) return false;  // "{*path}" captures at least one byte
      params.add(seg.text, percent_decode(rest, false));
      return true;
    }
    auto slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    bool last = i + 1 == route.segments.size();
    // Path and pattern must run out together: "/a/{id}" takes neither "/a" nor "/a/1/2".
    if (last != (slash == std::string_view::npos)) return false;
    if (seg.kind == Segment::Literal) {
      if (part != seg.text) return false;
    } else {
      if (part.empty()) return false;
      // Decoded only after the split, so "/a/x%2Fy" gives {id} the value "x/y" and still counts as
      // two segments. Literals are compared undecoded.
      params.add(seg.text, percent_decode(part, false));
    }
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  }
  return true;
}

void Router::handle(const std::shared_ptr<HttpExchange>& exchange) const {
  for (const auto& m : middleware_) {
    if (!m(*exchange)) return;
  }
  const HttpRequest& req = exchange->request();
  std::string_view path = req.path();
  for (const auto& m : mounts_) {
    if (path == m.path || (path.size() == m.path.size() + 1 && path.back() == '/' && path.starts_with(m.path))) {
      m.handler(exchange);
      return;
    }
  }
  bool path_matched = false;
  for (const auto& route : routes_) {
    // Fresh for each route, since a match that fails late may already have added captures.
    RouteParams params;
    if (!match(route, path, params)) continue;
    if (std::find(route.methods.begin(), route.methods.end(), req.method) == route.methods.end()) {
      // Only noted, as a later route may have the same path with the right method.
      path_matched = true;
      continue;
    }
    route.handler(exchange, params);
    return;
  }
  if (path_matched) {
    exchange->respond(HttpResponse(405, "", ""));
    return;
  }
  if (fallback_) {
    fallback_(exchange, RouteParams{});
  } else {
    exchange->respond(HttpResponse(404, "", ""));
  }
}

}  // namespace cv::net
