// Every page event a page with a preset token may emit, with its handler.
#pragma once

#include <span>

#include "overlay/game_host/page_way/page_event.h"

namespace cv::overlay::pages {

// In the order they are registered on a socket.
std::span<const game::PageRoute> page_routes();

}  // namespace cv::overlay::pages
