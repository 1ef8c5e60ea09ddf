#include "overlay/game_host/page_io.h"

#include <utility>

#include "common/json_reader.h"

namespace cv::overlay::game {

boost::asio::awaitable<void> PageIo::emit_room_written(std::string room, std::string event, std::string payload) {
  std::optional<Json> value = json::parse(payload);
  if (!value) co_return;  // not written by json::write: nothing a page could read either
  co_await emit_room(std::move(room), std::move(event), std::move(*value));
}

}  // namespace cv::overlay::game
