// Rendered overlay pages: the decrypted page with a transparent background,
// its parameters and the proxy guard put into its head. The injectors are
// shared with the board pages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "net/http_message.h"
#include "overlay/overlay_command.h"

namespace cv::overlay::render {

inline constexpr std::string_view kNoHeadError = "no </head> in overlay HTML";

std::string inject_transparent_style(std::string html);
// Both put their script right before the first "</head>"; nothing when the
// page has none.
std::optional<std::string> inject_overlay_params(std::string html, const Json& params);
std::optional<std::string> inject_proxy_guard(std::string html, std::uint16_t port);
// Inserts `snippet` right before the first "</head>".
std::optional<std::string> insert_before_head_end(std::string html, std::string_view snippet);

// The parameters a rendered page gets, from its query string.
Json overlay_params(const net::HttpRequest& request, std::uint16_t port, std::string_view overlay_token);

// Blocking (reads and decrypts the page): run it on the blocking pool.
net::HttpResponse render_overlay(const OverlayConfig& assets, std::uint16_t port, std::string_view overlay_name,
                                 const net::HttpRequest& request);

}  // namespace cv::overlay::render
