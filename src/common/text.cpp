/*
 * Checks, trims and parses text and makes random ids, none of it throwing on malformed input. The
 * UTF-8 helpers share one decoder that reports ill-formed bytes as -1, so validation fails there
 * while trimming stops and keeps them. The trimmers return views into the caller's text, which
 * must outlive them. Ids draw on a per-thread pool, so threads need no lock.
 */
#include "common/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <random>

#include <openssl/rand.h>

#include "common/hex.h"
#include "common/utf8.h"

namespace cv {
namespace {

// Widens the code point to a signed value so that -1 can mean ill-formed; `len` is then 0, and a
// caller that kept advancing by it would loop forever.
long decode(std::string_view s, std::size_t i, std::size_t& len) {
  char32_t cp;
  len = utf8::decode(s, i, cp);
  return len == 0 ? -1 : static_cast<long>(cp);
}

bool is_white_space(long cp) { return cp >= 0 && is_unicode_white_space(static_cast<char32_t>(cp)); }

}  // namespace

bool is_unicode_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    if (decode(s, i, len) < 0) return false;
    i += len;
  }
  return true;
}

std::string_view trim_leading_unicode(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t len;
    long cp = decode(s, begin, len);
    if (cp < 0 || !is_white_space(cp)) break;
    begin += len;
  }
  return s.substr(begin);
}

std::string_view trim_unicode(std::string_view s) {
  s = trim_leading_unicode(s);
  const std::size_t begin = 0;
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t len;
    long cp = decode(s, start, len);
    // The decoded sequence must end exactly at `end`. In "a", space, stray 0x80, the step back
    // lands on the space, whose length 1 falls short, so both are kept.
    if (cp < 0 || start + len != end || !is_white_space(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // from_chars takes "-" but not "+", so the plus is stripped first; without this check "+-5"
    // would parse as -5.
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

std::string uuid_v4() {
  // Random bytes are drawn a few hundred ids' worth at a time: OpenSSL's
  // generator costs about as much per call as per kilobyte, and every
  // forwarded live event takes an id.
  thread_local std::array<unsigned char, 4096> pool{};
  // Starts full, so a thread's first call fills the pool; 4096 bytes then serve 256 ids.
  thread_local std::size_t used = pool.size();
  std::array<unsigned char, 16> b{};
  if (used == pool.size()) {
    if (RAND_bytes(pool.data(), static_cast<int>(pool.size())) == 1) {
      used = 0;
    }
  }
  if (used + b.size() <= pool.size()) {
    std::copy_n(pool.begin() + static_cast<std::ptrdiff_t>(used), b.size(), b.begin());
    // Each byte is handed out once.
    std::fill_n(pool.begin() + static_cast<std::ptrdiff_t>(used), b.size(), 0);
    used += b.size();
  } else {
    std::random_device rd;
    for (auto& x : b) x = static_cast<unsigned char>(rd());
  }
  // Sets version 4 and the variant bits: 0xFF becomes 0x4F here and 0xBF below.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    hex::append_byte(b[i], out);
  }
  return out;
}

}  // namespace cv
