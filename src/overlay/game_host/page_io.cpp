/*
 * Without written text the payload is moved out, so take it once; written text is only parsed.
 */
#include "overlay/game_host/page_io.h"

#include <utility>

#include "common/json_reader.h"

namespace cv::overlay::game {

Json take_page_send_payload(PageSend& send) {
  if (!send.written) return std::move(send.payload);
  std::optional<Json> value = json::parse(*send.written);
  return value ? std::move(*value) : Json();
}

}  // namespace cv::overlay::game
