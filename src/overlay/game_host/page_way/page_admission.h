// The checks a route declares, applied by the page frame before the route's
// handler runs (PageAdmission).
#pragma once

#include "overlay/game_host/page_way/page_event.h"
#include "overlay/game_host/state.h"

namespace cv::overlay::game {

// Whether the event gets through to its handler. The reporting mark and the
// board claim are taken on the way. Never waits, so nothing else runs on the
// game strand between the checks and the handler's first step.
bool page_event_admitted(OverlayServerState& state, const PageAdmission& admission, const PageEvent& event);

}  // namespace cv::overlay::game
