#include "overlay/host/board_selection.h"

namespace cv::overlay::host {

// Skeleton: filled in by the board-selection work.
boost::asio::awaitable<Json> set_active_board(OverlayServerState&, Json) { co_return Json(); }
Json get_active_board(OverlayServerState&, const std::optional<std::string>&, const Json&) { return Json(); }

}  // namespace cv::overlay::host
