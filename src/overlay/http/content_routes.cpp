// Wires the page, asset, board and avatar handlers into the overlay router.
// Handlers run on the server's strand; everything that reads files, decrypts
// or fetches hops to the blocking pool and answers from there.
#include "overlay/http/content_routes.h"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "overlay/http/asset_route.h"
#include "overlay/http/avatar_settings.h"
#include "overlay/http/http_responses.h"
#include "overlay/http/overlay_routes.h"
#include "overlay/http/render.h"

namespace cv {

namespace {

std::string captured(const net::RouteParams& params, std::string_view name) {
  const std::string* value = params.get(name);
  return value ? *value : std::string();
}

net::RouteHandler asset_handler(std::shared_ptr<const OverlayConfig> assets) {
  return [assets](std::shared_ptr<net::HttpExchange> exchange, const net::RouteParams& params) {
    std::optional<std::string> range;
    const std::string* header = exchange->request().header("range");
    if (header && overlay::http::is_visible_ascii(*header)) range = *header;
    overlay::http::respond_from_blocking_pool(std::move(exchange), [assets, path = captured(params, "path"), range] {
      return overlay::assets::serve_overlay_asset(*assets, path, range);
    });
  };
}

}  // namespace

void add_content_routes(net::Router& router, ContentRouteState state) {
  auto shared = std::make_shared<const ContentRouteState>(std::move(state));

  router.get("/overlay/render/{overlayName}", [shared](std::shared_ptr<net::HttpExchange> exchange,
                                                       const net::RouteParams& params) {
    net::HttpExchange& ex = *exchange;
    auto render = [shared, &ex, name = captured(params, "overlayName")] {
      return overlay::render::render_overlay(*shared->assets, shared->port, name, ex.request());
    };
    overlay::http::respond_from_blocking_pool(std::move(exchange), std::move(render));
  });

  router.get("/overlay/board/{game}", [shared](std::shared_ptr<net::HttpExchange> exchange,
                                               const net::RouteParams& params) {
    net::HttpExchange& ex = *exchange;
    overlay::http::respond_from_blocking_pool(std::move(exchange), [shared, &ex, game = captured(params, "game")] {
      return overlay::board::overlay_board_page(*shared->assets, shared->port, *shared->board_links, game,
                                               ex.request());
    });
  });

  router.get("/api/avatar", [shared](std::shared_ptr<net::HttpExchange> exchange, const net::RouteParams&) {
    net::HttpExchange& ex = *exchange;
    overlay::http::respond_from_blocking_pool(std::move(exchange), [shared, &ex] {
      return overlay::avatar::avatar_proxy(*shared->avatar, ex.request(), shared->fetch);
    });
  });

  router.get("/overlays/{*path}", asset_handler(shared->assets));
  router.get("/api/overlays/{*path}", asset_handler(shared->assets));
}

void add_content_routes(net::Router& router, const OverlayConfig& config,
                        std::shared_ptr<overlay::board::BoardLinks> board_links) {
  ContentRouteState state;
  state.assets = std::make_shared<const OverlayConfig>(config);
  state.port = config.port.value_or(0);
  state.board_links = std::move(board_links);
  auto reading = overlay::avatar::read_avatar_settings();
  for (const auto& warning : reading.warnings) std::fprintf(stderr, "%s\n", warning.c_str());
  auto avatar = std::make_shared<const overlay::avatar::AvatarSettings>(std::move(reading.settings));
  state.avatar = avatar;
  state.fetch = [avatar](const std::string& url) { return overlay::avatar::curl_fetch(*avatar, url); };
  add_content_routes(router, std::move(state));
}

}  // namespace cv
