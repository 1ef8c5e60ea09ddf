// Standard base64 (RFC 4648, with padding): binary packets of the polling
// transport, raw studio payloads, session ids and the WebSocket accept key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cv::base64 {

std::string encode(std::string_view bytes);
// Nothing for text that is not canonical padded base64.
std::optional<std::string> decode(std::string_view text);

}  // namespace cv::base64
