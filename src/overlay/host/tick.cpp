#include "overlay/host/tick.h"

namespace cv::overlay::host {

// Skeleton: filled in by the tick work.
boost::asio::awaitable<void> run_game_tick(HostPtr) { co_return; }
boost::asio::awaitable<void> run_tick_pass(OverlayServerState&, std::uint64_t) { co_return; }

}  // namespace cv::overlay::host
