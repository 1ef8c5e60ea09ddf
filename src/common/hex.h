// Hexadecimal digits in both directions: keys and tags read from settings and
// files, digests and ids written as lower-case text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cv::hex {

inline constexpr char kLowerDigits[] = "0123456789abcdef";

// The value of one digit, upper or lower case; -1 for any other character.
constexpr int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two lower-case digits, high nibble first.
inline void append_byte(std::uint8_t byte, std::string& out) {
  out.push_back(kLowerDigits[byte >> 4]);
  out.push_back(kLowerDigits[byte & 0x0F]);
}

// Every byte as two lower-case digits.
inline std::string lower(std::string_view bytes) {
  std::string out;
  out.reserve(2 * bytes.size());
  for (char c : bytes) append_byte(static_cast<std::uint8_t>(c), out);
  return out;
}

}  // namespace cv::hex
