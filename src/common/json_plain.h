// The bytes a JSON string carries as they are, read or written: printable
// ASCII other than the quote and the backslash. The reader and the writer
// both find runs of them eight bytes at a time.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace cv::json::plain {

// The one-letter escapes: the letter after the backslash, and the byte it
// stands for. The reader also takes `\/`, which the writer never writes.
struct ShortEscape {
  char letter;
  char byte;
};
inline constexpr ShortEscape kShortEscapes[] = {
    {'"', '"'}, {'\\', '\\'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'},
};

// Looked up rather than tested: the four tests, compiled into loops over
// a string's last few bytes, kept spilling their flags to the stack.
inline constexpr auto kPlainBytes = [] {
  std::array<bool, 256> table{};
  for (unsigned c = 0x20; c < 0x80; ++c) table[c] = c != '"' && c != '\\';
  return table;
}();

constexpr bool is_plain(unsigned char c) { return kPlainBytes[c]; }

inline constexpr std::uint64_t kOnes = 0x0101010101010101ull;
inline constexpr std::uint64_t kHigh = 0x8080808080808080ull;

inline std::uint64_t load8(const unsigned char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}

// The top bit of each zero byte of `y`, the first truly; a byte after it may
// be flagged falsely (a borrow from the byte below), which no caller uses.
constexpr std::uint64_t zero_bytes(std::uint64_t y) { return (y - kOnes) & ~y & kHigh; }

constexpr std::uint64_t quotes_and_backslashes(std::uint64_t x) {
  return zero_bytes(x ^ (kOnes * '"')) | zero_bytes(x ^ (kOnes * '\\'));
}

// Which of the eight bytes at `p` are not plain, flagged as zero_bytes does.
inline std::uint64_t stops8(const unsigned char* p) {
  const std::uint64_t x = load8(p);
  // Below 0x20 borrows into the top bit; 0x80 and up have it already.
  return ((x - kOnes * 0x20) | x | quotes_and_backslashes(x)) & kHigh;
}

// How many of the eight bytes at `p` lead before the first one flagged in
// `flags`, or 8; `is_flagged` says the same of one byte.
template <typename IsFlagged>
unsigned leading8(std::uint64_t flags, const unsigned char* p, IsFlagged is_flagged) {
  if (flags == 0) return 8;
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<unsigned>(std::countr_zero(flags)) / 8;
  } else {
    unsigned k = 0;
    while (!is_flagged(p[k])) ++k;
    return k;
  }
}

// How many of the eight bytes at `p` lead before the first byte that is not
// plain: 8 when all are plain.
inline unsigned plain_prefix8(const unsigned char* p) {
  return leading8(stops8(p), p, [](unsigned char c) { return !is_plain(c); });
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

// The closing quote of a string whose content reached `i` outside any
// escape (a quote that an escape does not take), or `n` without one.
inline std::size_t closing_quote(const unsigned char* s, std::size_t i, std::size_t n) {
  auto special = [](unsigned char c) { return c == '"' || c == '\\'; };
  for (;;) {
    while (i + 8 <= n) {
      const unsigned k = leading8(quotes_and_backslashes(load8(s + i)), s + i, special);
      i += k;
      if (k < 8) break;
    }
    while (i < n && !special(s[i])) ++i;
    if (i >= n) return n;
    if (s[i] == '"') return i;
    i += 2;
  }
}

}  // namespace cv::json::plain
