// Compact writer. Doubles use the shortest round-trip digits laid out the way
// readers of our output expect: plain decimals up to 16 integer digits, an
// exponent beyond, always a fraction or exponent so a float stays a float.
#include "common/json_writer.h"

#include "common/hex.h"
#include "common/json_plain.h"
#include "common/utf8.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace cv::json {
namespace {

// What an ASCII byte that is not plain is written as after its backslash:
// a letter, or 0 for the \u00XX form.
constexpr auto kEscapeLetters = [] {
  std::array<char, 0x80> table{};
  for (const auto& escape : plain::kShortEscapes) table[static_cast<unsigned char>(escape.byte)] = escape.letter;
  return table;
}();

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// How many more bytes than it holds `text` takes written, from `i` (a byte
// that is not plain) on.
std::size_t escaped_growth(std::string_view text, std::size_t i) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t growth = 0;
  while ((i = plain::run_end(s, i, n)) < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      growth += kEscapeLetters[c] ? 1 : 5;
      ++i;
      continue;
    }
    char32_t cp;
    const std::size_t len = utf8::decode(text, i, cp);
    if (len == 0) {
      growth += sizeof kReplacement - 2;
      ++i;
    } else {
      i += len;
    }
  }
  return growth;
}

// Writes `text` from byte `i` on at `d`, escaped, and returns the end. Every
// byte read writes at least one, so the caller's room lets a block be stored
// whole while a block is left to read.
char* put_escaped(std::string_view text, std::size_t i, char* d) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  while (i < n) {
    plain::copy_run(s, i, n, d);
    if (i >= n) break;
    const unsigned char c = s[i];
    if (c >= 0x80) {
      char32_t cp;
      const std::size_t len = utf8::decode(text, i, cp);
      if (len == 0) {
        std::memcpy(d, kReplacement, sizeof kReplacement - 1);
        d += sizeof kReplacement - 1;
        ++i;
      } else {
        // Copies of a known size are moves of a register; one of `len`
        // bytes was a call.
        if (len == 4) {
          std::memcpy(d, s + i, 4);
        } else {
          std::memcpy(d, s + i, 2);
          if (len == 3) d[2] = static_cast<char>(s[i + 2]);
        }
        d += len;
        i += len;
      }
      continue;
    }
    *d++ = '\\';
    if (const char letter = kEscapeLetters[c]) {
      *d++ = letter;
    } else {
      const char hex[5] = {'u', '0', '0', hex::kLowerDigits[c >> 4], hex::kLowerDigits[c & 0xF]};
      std::memcpy(d, hex, 5);
      d += 5;
    }
    ++i;
  }
  return d;
}

}  // namespace

void write_string(std::string_view text, std::string& out) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = plain::run_end(s, 0, n);
  if (i == n) {
    // One call that grows the text, quotes at both ends, the run copied in
    // between: most strings written are short keys and ids, where the calls
    // cost more than the bytes.
    const std::size_t base = out.size();
    out.append(n + 2, '"');
    if (n != 0) std::memcpy(out.data() + base + 1, s, n);
    return;
  }

  // Something to escape or check: the exact length is counted first and
  // written through a pointer. Every byte read writes at least one, so a
  // block may be stored whole while a block is left to read.
  const std::size_t base = out.size();
  out.resize(base + n + 2 + escaped_growth(text, i));
  char* d = out.data() + base;
  *d++ = '"';
  std::memcpy(d, s, i);
  d = put_escaped(text, i, d + i);
  *d = '"';
}

namespace {

// The longest text put_double writes: a sign, 17 digits, a point and four
// zeros, or an exponent.
constexpr std::size_t kDoubleRoom = 32;

// Writes `v` at `d` and returns the end.
char* put_double(double v, char* d) {
  char sci[32];
  auto [end, ec] = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  // sci holds [-]d[.ddd]e(+|-)xx
  const char* p = sci;
  if (*p == '-') {
    *d++ = '-';
    ++p;
  }
  char digits[24];
  int length = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits[length++] = *p;
  }
  int exp = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exp);
  const int kk = exp + 1;      // digits * 10^(kk - length)
  const int k = kk - length;
  if (k >= 0 && kk <= 16) {
    std::memcpy(d, digits, static_cast<std::size_t>(length));
    d += length;
    std::memset(d, '0', static_cast<std::size_t>(k));
    d += k;
    *d++ = '.';
    *d++ = '0';
  } else if (kk > 0 && kk <= 16) {
    std::memcpy(d, digits, static_cast<std::size_t>(kk));
    d += kk;
    *d++ = '.';
    std::memcpy(d, digits + kk, static_cast<std::size_t>(length - kk));
    d += length - kk;
  } else if (kk > -5 && kk <= 0) {
    *d++ = '0';
    *d++ = '.';
    std::memset(d, '0', static_cast<std::size_t>(-kk));
    d += -kk;
    std::memcpy(d, digits, static_cast<std::size_t>(length));
    d += length;
  } else {
    *d++ = digits[0];
    if (length > 1) {
      *d++ = '.';
      std::memcpy(d, digits + 1, static_cast<std::size_t>(length - 1));
      d += length - 1;
    }
    *d++ = 'e';
    d = std::to_chars(d, d + 8, kk - 1).ptr;
  }
  return d;
}

}  // namespace

void write_double(double v, std::string& out) {
  char text[kDoubleRoom];
  out.append(text, put_double(v, text));
}

std::string format_double(double v) {
  std::string out;
  write_double(v, out);
  return out;
}

namespace {

// A document is written into a buffer on the stack that is appended to the
// text whenever it fills and at the end: growing the text token by token
// cost a capacity check and often a call for every token.
class Sink {
 public:
  explicit Sink(std::string& out) : out_(out) {}

  // At least `n` (at most kSize) bytes to write at; advance() says how far
  // they were used.
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) flush();
    return p_;
  }
  void advance(char* to) { p_ = to; }
  void put(char c) { *room(1) = c; ++p_; }
  void put(std::string_view text) {
    std::memcpy(room(text.size()), text.data(), text.size());
    p_ += text.size();
  }
  void flush() {
    out_.append(buf_, static_cast<std::size_t>(p_ - buf_));
    p_ = buf_;
  }
  // The text itself, everything before written into it.
  std::string& text() {
    flush();
    return out_;
  }

  static constexpr std::size_t kSize = 4096;

 private:
  std::string& out_;
  char buf_[kSize];
  char* p_ = buf_;
  char* const end_ = buf_ + kSize;
};

// Every byte of a string takes at most six written (a control character's
// escape); a string
// that may take more than the buffer holds is written straight into the text.
constexpr std::size_t kMaxGrowth = 6;

void put_string(std::string_view text, Sink& sink) {
  const std::size_t n = text.size();
  if (kMaxGrowth * n + 2 > Sink::kSize) {
    write_string(text, sink.text());
    return;
  }
  char* d = sink.room(kMaxGrowth * n + 2);
  *d++ = '"';
  // A block may be stored whole while a block is left to read: what was
  // written so far and the block stay within the room taken. Most strings
  // are plain throughout and end with their first run.
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  plain::copy_run(s, i, n, d);
  if (i < n) d = put_escaped(text, i, d);
  *d++ = '"';
  sink.advance(d);
}

template <typename Int>
void put_integer(Int v, Sink& sink) {
  char* d = sink.room(24);
  sink.advance(std::to_chars(d, d + 24, v).ptr);
}

void put_value(const Json& value, Sink& sink) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary:
      sink.put("null");
      return;
    case Json::value_t::boolean:
      sink.put(value.get_ref<const Json::boolean_t&>() ? std::string_view("true") : std::string_view("false"));
      return;
    case Json::value_t::number_integer:
      put_integer(value.get_ref<const Json::number_integer_t&>(), sink);
      return;
    case Json::value_t::number_unsigned:
      put_integer(value.get_ref<const Json::number_unsigned_t&>(), sink);
      return;
    case Json::value_t::number_float: {
      const double d = value.get_ref<const Json::number_float_t&>();
      if (std::isfinite(d)) {
        sink.advance(put_double(d, sink.room(kDoubleRoom)));
      } else {
        sink.put("null");
      }
      return;
    }
    case Json::value_t::string:
      put_string(value.get_ref<const Json::string_t&>(), sink);
      return;
    case Json::value_t::array: {
      sink.put('[');
      bool first = true;
      for (const auto& item : value.get_ref<const Json::array_t&>()) {
        if (!first) sink.put(',');
        first = false;
        put_value(item, sink);
      }
      sink.put(']');
      return;
    }
    case Json::value_t::object: {
      sink.put('{');
      bool first = true;
      for (const auto& [key, item] : value.get_ref<const Json::object_t&>()) {
        if (!first) sink.put(',');
        first = false;
        put_string(key, sink);
        sink.put(':');
        put_value(item, sink);
      }
      sink.put('}');
      return;
    }
  }
}

}  // namespace

void write(const Json& value, std::string& out) {
  Sink sink(out);
  put_value(value, sink);
  sink.flush();
}

std::string dump(const Json& value) {
  std::string out;
  write(value, out);
  return out;
}

}  // namespace cv::json
