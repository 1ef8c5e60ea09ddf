// The content routes of the overlay HTTP server (pages, assets, boards,
// avatars), added to the router the server builds.
#pragma once

#include "net/router.h"
#include "overlay/overlay_command.h"

namespace cv {

void add_content_routes(net::Router& router, const OverlayConfig& config);

}  // namespace cv
