#include "overlay/pages/handlers.h"

namespace cv::overlay::pages {

// Skeleton: filled in by the page-event work.
Handler on_battle_request_state(State&, PageEvent) { co_return; }

}  // namespace cv::overlay::pages
