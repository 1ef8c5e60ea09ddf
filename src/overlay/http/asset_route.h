// Scripts, styles, fonts and media of the overlay pages, served from the
// overlays folder: scripts only from their manifest-checked encrypted copy,
// other files decrypted when an encrypted copy exists and plain otherwise,
// with byte ranges so videos can seek.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/http_message.h"
#include "overlay/overlay_command.h"

namespace cv::overlay::assets {

std::string_view mime_for_extension(std::string_view path);

net::HttpResponse serve_asset_range(std::string body, std::string_view media_type,
                                    std::optional<std::string_view> range, std::optional<std::string> etag,
                                    std::string_view cache_policy);

// `path` is the captured, percent-decoded rest of the route; `range` the
// request's range header when it is visible ASCII. Blocking (file reads and
// decryption): run it on the blocking pool.
net::HttpResponse serve_overlay_asset(const OverlayConfig& assets, std::string_view path,
                                      std::optional<std::string_view> range);

}  // namespace cv::overlay::assets
