// Wires the page, asset, board and avatar handlers into the overlay router.
// Handlers run on the server's strand; everything that reads files or
// decrypts hops to the blocking pool and answers from there; avatar fetches
// run on threads of their own behind their slots.
#include "overlay/http/content_routes.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "overlay/http/asset_route.h"
#include "overlay/http/avatar_settings.h"
#include "overlay/http/http_responses.h"
#include "overlay/http/overlay_routes.h"
#include "overlay/http/render.h"
#include "runtime/blocking.h"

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

// A refused address is answered at once; an accepted one waits for a slot
// of its host (avatar_gate.h) and is fetched there.
void avatar_request(const std::shared_ptr<const ContentRouteState>& shared,
                    const std::shared_ptr<net::HttpExchange>& exchange) {
  auto source = overlay::avatar::avatar_request_source(*shared->avatar, exchange->request());
  if (auto* refusal = std::get_if<net::HttpResponse>(&source)) {
    exchange->respond(std::move(*refusal));
    return;
  }
  auto& accepted = std::get<overlay::avatar::AcceptedSource>(source);
  auto fetch = [shared, exchange, url = accepted.url](overlay::avatar::FetchWatch& watch) {
    net::HttpResponse response;
    try {
      response = overlay::avatar::avatar_fetch_answer(*shared->avatar, url, shared->fetch, watch);
    } catch (const std::exception&) {
      response = overlay::http::status_text_response(500);
    }
    exchange->respond(std::move(response));
  };
  // Like a failed fetch: the status only.
  auto busy = [exchange] { exchange->respond(net::HttpResponse(503, "", "")); };
  shared->avatar_gate->submit(std::move(accepted.host), std::move(fetch), std::move(busy));
}

}  // namespace

void add_content_routes(net::Router& router, ContentRouteState state) {
  if (!state.avatar_gate) state.avatar_gate = overlay::avatar::AvatarGate::create();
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
    auto answer = [shared, exchange] {
      try {
        avatar_request(shared, exchange);
      } catch (const std::exception&) {
        exchange->respond(overlay::http::status_text_response(500));
      }
    };
    // The address check loads the HTTP library the first time: not on the
    // strand. After that it is a parse, and a burst of avatars leaves no
    // extra threads in the blocking pool.
    if (overlay::avatar::avatar_source_check_ready()) {
      answer();
    } else {
      rt::post_blocking(std::move(answer));
    }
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
  state.fetch = [avatar](const std::string& url, overlay::avatar::FetchWatch& watch) {
    return overlay::avatar::curl_fetch(*avatar, url, watch);
  };
  add_content_routes(router, std::move(state));
}

}  // namespace cv
