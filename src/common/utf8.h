// Walking UTF-8 text one code point at a time. The one decoder behind the
// JSON reader and writer, the text helpers and the games.
#pragma once

#include <cstddef>
#include <string_view>

namespace cv::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Length of the well-formed sequence that starts at `pos` (1 to 4), storing
// its code point in `cp`; 0 when the bytes there are not one.
inline std::size_t decode(std::string_view text, std::size_t pos, char32_t& cp) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (pos + len > text.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// The code point at `pos`, moving `pos` past it; a byte that starts no
// well-formed sequence comes out alone as U+FFFD, so odd input never stops
// a walk. `pos` must be inside `text`.
inline char32_t next(std::string_view text, std::size_t& pos) {
  char32_t cp;
  std::size_t len = decode(text, pos, cp);
  if (len == 0) {
    ++pos;
    return kReplacement;
  }
  pos += len;
  return cp;
}

}  // namespace cv::utf8
