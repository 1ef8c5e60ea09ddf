// The overlay server's HTTP surface: the token middleware in front of every
// route, the probes, the socket.io endpoint and the content routes (pages,
// board pages, assets, avatars).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/http_exchange.h"
#include "net/router.h"
#include "overlay/http/board_pages.h"
#include "overlay/overlay_command.h"

namespace cv {

inline constexpr std::string_view kSocketPath = "/api/ws";

// Every route of the pages, board pages, assets and the avatar proxy.
// `config.port` holds the port the server is bound to.
void add_content_routes(net::Router& router, const OverlayConfig& config,
                        std::shared_ptr<overlay::board::BoardLinks> board_links);

// Whether the token middleware lets a request through: public paths pass,
// the others need the overlay token in their query ("k" for board pages,
// "t" otherwise), given exactly once. `path` is the raw, undecoded path.
bool overlay_token_admits(std::string_view path, std::string_view query, std::string_view overlay_token);

// Paths whose captured part decodes to a control character name no file or
// page; they are answered "not found" before any handler sees them.
bool capture_has_control_char(std::string_view path);

// The whole table: middleware, probes, the socket.io endpoint, the content
// routes and the fallback. `config.port` holds the bound port; `board_links`
// are the game host's, read by the board pages.
void build_overlay_router(net::Router& router, const OverlayConfig& config,
                          std::shared_ptr<overlay::board::BoardLinks> board_links,
                          std::function<void(std::shared_ptr<net::HttpExchange>)> socket_endpoint);

}  // namespace cv
