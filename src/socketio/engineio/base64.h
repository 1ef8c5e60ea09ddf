// Standard base64 (RFC 4648, with padding), as the polling transport carries
// binary packets.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cv::engineio {

std::string base64_encode(std::string_view bytes);
// Nothing for text that is not canonical padded base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace cv::engineio
