// Placeholder until the pages, assets and avatar routes land.
#include "overlay/overlay_routes.h"

namespace cv {

void add_content_routes(net::Router&, const OverlayConfig&) {}

}  // namespace cv
