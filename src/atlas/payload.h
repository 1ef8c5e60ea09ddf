// What a sample tells about the frame besides its JSON: the payload's raw
// bytes when the page handed them over, the room and the studio's own type.
#pragma once

#include <optional>
#include <string>

#include "common/json.h"

namespace cv::atlas {

struct PayloadBytes {
  std::string base64;
  bool truncated = false;
  // The decoded bytes look like they carry a secret (see bytes_look_secret).
  bool secret = false;
};

std::optional<PayloadBytes> read_payload_bytes(const Json& frame);
std::optional<std::string> atlas_room_id(const Json& payload);
std::optional<std::string> atlas_studio_type(const Json& frame);

}  // namespace cv::atlas
