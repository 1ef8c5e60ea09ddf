// Every page event a page with a preset token may emit, with its handler.
#pragma once

#include <span>

#include "overlay/host/page_event.h"

namespace cv::overlay::pages {

// In the order they are registered on a socket.
std::span<const host::PageRoute> page_routes();

}  // namespace cv::overlay::pages
