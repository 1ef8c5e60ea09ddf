#include "overlay/host/live_events.h"

namespace cv::overlay::host {

// No game takes live events yet: each is read and dropped.
boost::asio::awaitable<void> handle_live_event(OverlayServerState&, LiveEvent) { co_return; }

}  // namespace cv::overlay::host
