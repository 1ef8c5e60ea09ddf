// The bytes a JSON string carries as they are, read or written: printable
// ASCII other than the quote and the backslash. The reader and the writer
// both find runs of them eight bytes at a time.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace cv::json::plain {

constexpr bool is_plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// Which of the eight bytes at `p` are not plain: in each byte's top bit, the
// first such byte flagged truly. A byte after it may be flagged falsely (a
// borrow from the byte below), which no caller looks at.
inline std::uint64_t stops8(const unsigned char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  auto zero_bytes = [](std::uint64_t y) { return (y - kOnes) & ~y & kHigh; };
  // Below 0x20 borrows into the top bit; 0x80 and up have it already.
  return ((x - kOnes * 0x20) | x | zero_bytes(x ^ (kOnes * '"')) | zero_bytes(x ^ (kOnes * '\\'))) & kHigh;
}

// How many of the eight bytes at `p` lead before the first byte that is not
// plain: 8 when all are plain.
inline unsigned plain_prefix8(const unsigned char* p) {
  const std::uint64_t stops = stops8(p);
  if (stops == 0) return 8;
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<unsigned>(std::countr_zero(stops)) / 8;
  } else {
    unsigned k = 0;
    while (is_plain(p[k])) ++k;
    return k;
  }
}

// The first index from `i` on whose byte is not plain, or `n`.
inline std::size_t run_end(const unsigned char* s, std::size_t i, std::size_t n) {
  while (i + 8 <= n) {
    const unsigned k = plain_prefix8(s + i);
    i += k;
    if (k < 8) return i;
  }
  while (i < n && is_plain(s[i])) ++i;
  return i;
}

}  // namespace cv::json::plain
