#include "overlay/pages/handlers.h"

namespace cv::overlay::pages {

// Skeleton: filled in by the page-event work.
Handler on_guess_gift_received(State&, PageEvent) { co_return; }
Handler on_guess_instant_win(State&, PageEvent) { co_return; }
Handler on_guess_round_ended(State&, PageEvent) { co_return; }

}  // namespace cv::overlay::pages
