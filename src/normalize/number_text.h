// Decimal texts as they arrive in live messages: ids, counts and group ids
// written as strings, compared and parsed exactly (never through doubles).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cv::norm {

// The whole text as an unsigned decimal with an optional "+".
std::optional<std::uint64_t> parse_u64(std::string_view text);

// When the text is a finite decimal number (sign, digits, optional fraction
// and exponent) that is a whole number of at least 1, its value as plain
// digits without leading zeros ("7.0e2" -> "700"), so that equal values give
// equal texts however large they are.
std::optional<std::string> positive_integer_digits(std::string_view text);

}  // namespace cv::norm
