#include "overlay/host/query.h"

namespace cv::overlay::host {

// Skeleton: every query answered with null until the query work lands.
boost::asio::awaitable<void> handle_game_query(OverlayServerState& state, cmd::GameQuery query) {
  SidecarMessage answer = report::GameQueryResult{query.id, Json()};
  co_await send_host(state, std::move(answer));
}

}  // namespace cv::overlay::host
