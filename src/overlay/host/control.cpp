#include "overlay/host/control.h"

namespace cv::overlay::host {

// Skeleton: filled in by the game-control work.
boost::asio::awaitable<void> handle_game_control(OverlayServerState&, cmd::GameControl) { co_return; }

}  // namespace cv::overlay::host
