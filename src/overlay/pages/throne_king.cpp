#include "overlay/pages/handlers.h"

namespace cv::overlay::pages {

// Skeleton: filled in by the page-event work.
Handler on_throne_claimed(State&, PageEvent) { co_return; }
Handler on_throne_instant_win(State&, PageEvent) { co_return; }

}  // namespace cv::overlay::pages
