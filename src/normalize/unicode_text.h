// Unicode-aware text helpers for live-message input: white space is the
// Unicode White_Space set (lower-casing is common/unicode_case.h). Ill-formed
// UTF-8 never fails: bad bytes count as ordinary, non-space text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cv::norm {

std::string_view trim_white_space(std::string_view text);
std::string_view trim_leading_white_space(std::string_view text);

// When `text` is exactly `count` code points, each at most U+00FF, their
// values as bytes; used to recover integers that arrive as 8-byte strings.
std::optional<std::string> latin1_bytes(std::string_view text, std::size_t count);

}  // namespace cv::norm
