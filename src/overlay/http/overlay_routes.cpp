/*
 * Sets up the overlay server's router: two checks that run ahead of the handlers, the socket
 * mount, a few small fixed routes, the content routes and an empty 404 for the rest. A check that
 * returns false has already answered the request, so routing stops there. The token and port are
 * copied from the configuration when the router is built, so later changes to it do not reach
 * these handlers.
 */
#include "overlay/http/overlay_routes.h"

#include "overlay/http/http_responses.h"
#include "overlay/http/token_compare.h"

namespace cv {
namespace {

using overlay::http::json_error;
using overlay::http::json_response;
using overlay::http::not_found_response;

constexpr std::string_view kServerVersion = "1.0.0";

bool starts_with_any(std::string_view path, std::initializer_list<std::string_view> prefixes) {
  for (auto p : prefixes) {
    if (path.starts_with(p)) return true;
  }
  return false;
}

}  // namespace

// Decides by path whether a request needs the overlay token. Paths not listed as exceptions do,
// "/healthz" and unknown ones included, so a new route is protected unless it is added here.
bool overlay_token_admits(std::string_view path, std::string_view query, std::string_view overlay_token) {
  // Assets and the socket endpoint authenticate elsewhere (the socket at
  // admission; assets are encrypted and carry no secret of their own).
  if (starts_with_any(path, {"/overlays/", "/api/overlays/", kSocketPath})) return true;
  // These match the whole path, unlike the prefixes above: "/overlay/version/x" still needs a
  // token.
  if (path == "/api/avatar" || path == "/favicon.ico" || path == "/overlay/version") return true;
  // Board pages carry the token in `k`, other pages in `t`; a board address with only `t` is
  // refused.
  std::string_view name = path.starts_with("/overlay/board/") ? "k" : "t";
  auto given = net::query_param(query, name);
  return given && overlay_token_matches(*given, overlay_token);
}

bool capture_has_control_char(std::string_view path) {
  if (!starts_with_any(path, {"/overlays/", "/api/overlays/", "/overlay/render/", "/overlay/board/"})) return false;
  // The raw path shows "%0A" as three harmless characters, so it is decoded before the search for
  // control bytes.
  for (char c : net::percent_decode(path, false)) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return true;
  }
  return false;
}

void build_overlay_router(net::Router& router, const OverlayConfig& config,
                          std::shared_ptr<overlay::board::BoardLinks> board_links,
                          std::function<void(std::shared_ptr<net::HttpExchange>)> socket_endpoint) {
  // Captured by value below, because the handlers can run after `config` is gone.
  const std::string token = config.overlay_token;
  const std::uint16_t port = config.port.value_or(0);
  // Routing below sees the same raw path this check saw.
  router.use([token](net::HttpExchange& ex) {
    const auto& req = ex.request();
    if (overlay_token_admits(req.path(), req.query(), token)) return true;
    ex.respond(json_error(401, "unauthorized"));
    return false;
  });
  // Runs after the token check, so a request without a valid token gets 401 where one is needed,
  // whatever its path contains.
  router.use([](net::HttpExchange& ex) {
    if (!capture_has_control_char(ex.request().path())) return true;
    ex.respond(not_found_response());
    return false;
  });
  router.mount(kSocketPath, std::move(socket_endpoint));

  router.get("/healthz", [port](std::shared_ptr<net::HttpExchange> ex, const net::RouteParams&) {
    Json body = Json::object();
    body["ok"] = true;
    body["port"] = port;
    body["version"] = kServerVersion;
    ex->respond(json_response(body));
  });
  router.get("/overlay/version", [](std::shared_ptr<net::HttpExchange> ex, const net::RouteParams&) {
    ex->respond(json_response(Json::object()));
  });
  router.get("/favicon.ico", [](std::shared_ptr<net::HttpExchange> ex, const net::RouteParams&) {
    ex->respond(net::HttpResponse(204, "", ""));
  });
  // Passes the same shared board links on, so a choice the host changes later is visible to the
  // board pages.
  add_content_routes(router, config, std::move(board_links));
  router.fallback([](std::shared_ptr<net::HttpExchange> ex, const net::RouteParams&) {
    ex->respond(net::HttpResponse(404, "", ""));
  });
}

}  // namespace cv
