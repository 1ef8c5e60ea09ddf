// The bytes a JSON string carries as they are, read or written: printable
// ASCII other than the quote and the backslash. The reader and the writer
// both find runs of them sixteen bytes at a time where SSE2 is there (every
// x86-64), eight at a time in a register otherwise.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// Which of the sixteen bytes at `p` are not plain, one bit each, the first
// byte lowest. A signed compare with the space takes the control characters
// and everything from 0x80 at once.
inline unsigned stops16(const unsigned char* p) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))),
                                     _mm_cmplt_epi8(x, _mm_set1_epi8(0x20)));
  return static_cast<unsigned>(_mm_movemask_epi8(stops));
}

inline unsigned quotes_and_backslashes16(const unsigned char* p) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\')))));
}
#endif

// The first index from `i` on whose byte is not plain, or `n`.
inline std::size_t run_end(const unsigned char* s, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  while (i + 16 <= n) {
    if (const unsigned stops = stops16(s + i)) return i + static_cast<unsigned>(std::countr_zero(stops));
    i += 16;
  }
#endif
  while (i + 8 <= n) {
    const unsigned k = plain_prefix8(s + i);
    i += k;
    if (k < 8) return i;
  }
  while (i < n && is_plain(s[i])) ++i;
  return i;
}

// What ended a plain run: the closing quote of a string without escapes, a
// byte from 0x80 (UTF-8 to check), or anything else (a backslash, a control
// byte, or the end of the text).
enum class RunStop { kQuote, kHigh, kOther };

// run_stop for a text shorter than a block, kept out of line: its constants
// would otherwise be loaded on every call.
[[gnu::noinline]] inline RunStop run_stop_bytewise(const unsigned char* s, std::size_t& i, std::size_t n) {
  i = run_end(s, i, n);
  if (i >= n) return RunStop::kOther;
  if (s[i] == '"') return RunStop::kQuote;
  return s[i] >= 0x80 ? RunStop::kHigh : RunStop::kOther;
}

#if defined(__SSE2__)
// The first byte from `from` on of the sixteen at `p` that is not plain:
// false without one, else its offset in `k` and what it is in `stop`.
[[gnu::always_inline]] inline bool block_stop(const unsigned char* p, unsigned from, unsigned& k, RunStop& stop) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const unsigned quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('"'))));
  const unsigned others = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\\')), _mm_cmplt_epi8(x, _mm_set1_epi8(0x20)))));
  const unsigned stops = (quotes | others) >> from << from;
  if (stops == 0) return false;
  k = static_cast<unsigned>(std::countr_zero(stops));
  if (quotes >> k & 1) {
    stop = RunStop::kQuote;
  } else {
    stop = static_cast<unsigned>(_mm_movemask_epi8(x)) >> k & 1 ? RunStop::kHigh : RunStop::kOther;
  }
  return true;
}
#endif

// Moves `i` to the first byte from `i` on that is not plain (or to `n`) and
// says what it is. The blocks tell from their masks, not by loading the byte
// again: that load would wait for the scan, and the next token's read for it.
[[gnu::always_inline]] inline RunStop run_stop(const unsigned char* s, std::size_t& i, std::size_t n) {
#if defined(__SSE2__)
  unsigned k;
  RunStop stop;
  while (i + 16 <= n) {
    if (block_stop(s + i, 0, k, stop)) {
      i += k;
      return stop;
    }
    i += 16;
  }
  // The last few bytes are looked at as the end of the text's last block.
  if (n >= 16) {
    const std::size_t last = n - 16;
    if (i < n && block_stop(s + last, static_cast<unsigned>(i - last), k, stop)) {
      i = last + k;
      return stop;
    }
    i = n;
    return RunStop::kOther;
  }
#endif
  return run_stop_bytewise(s, i, n);
}

// Copies the plain run at `s + i` to `d`, moving both past it, up to the
// first byte that is not plain or up to `end`. A whole block (sixteen or
// eight bytes) is stored at `d` while a block is left before `end`, so the
// caller keeps that much room past what the run itself needs. Inlined, so
// that `i` and `d` stay in registers.
[[gnu::always_inline]] inline void copy_run(const unsigned char* s, std::size_t& i, std::size_t end, char*& d) {
#if defined(__SSE2__)
  while (i + 16 <= end) {
    std::memcpy(d, s + i, 16);
    if (const unsigned stops = stops16(s + i)) {
      const unsigned k = static_cast<unsigned>(std::countr_zero(stops));
      d += k;
      i += k;
      return;
    }
    d += 16;
    i += 16;
  }
#endif
  while (i + 8 <= end) {
    std::memcpy(d, s + i, 8);
    const unsigned k = plain_prefix8(s + i);
    d += k;
    i += k;
    if (k < 8) return;
  }
  while (i < end && is_plain(s[i])) *d++ = static_cast<char>(s[i++]);
}

// The first quote or backslash from `i` on, or `n`.
inline std::size_t next_quote_or_backslash(const unsigned char* s, std::size_t i, std::size_t n) {
  auto special = [](unsigned char c) { return c == '"' || c == '\\'; };
#if defined(__SSE2__)
  while (i + 16 <= n) {
    if (const unsigned found = quotes_and_backslashes16(s + i)) return i + static_cast<unsigned>(std::countr_zero(found));
    i += 16;
  }
#endif
  while (i + 8 <= n) {
    const unsigned k = leading8(quotes_and_backslashes(load8(s + i)), s + i, special);
    i += k;
    if (k < 8) return i;
  }
  while (i < n && !special(s[i])) ++i;
  return i;
}

// The closing quote of a string whose content reached `i` outside any
// escape (a quote that an escape does not take), or `n` without one.
inline std::size_t closing_quote(const unsigned char* s, std::size_t i, std::size_t n) {
  for (;;) {
    i = next_quote_or_backslash(s, i, n);
    if (i >= n) return n;
    if (s[i] == '"') return i;
    i += 2;
  }
}

}  // namespace cv::json::plain
