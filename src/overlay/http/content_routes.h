// What the content routes share: the packaged files, the bound port, the
// board links the game host keeps, and the avatar proxy's settings.
#pragma once

#include <cstdint>
#include <memory>

#include "net/router.h"
#include "overlay/http/avatar_gate.h"
#include "overlay/http/avatar_proxy.h"
#include "overlay/http/board_pages.h"
#include "overlay/overlay_command.h"

namespace cv {

struct ContentRouteState {
  std::shared_ptr<const OverlayConfig> assets;
  std::uint16_t port = 0;
  std::shared_ptr<overlay::board::BoardLinks> board_links;
  std::shared_ptr<const overlay::avatar::AvatarSettings> avatar;
  overlay::avatar::Fetcher fetch;  // curl_fetch unless a test swaps it
  std::shared_ptr<overlay::avatar::AvatarGate> avatar_gate;  // the default limits when none is given
};

void add_content_routes(net::Router& router, ContentRouteState state);

}  // namespace cv
