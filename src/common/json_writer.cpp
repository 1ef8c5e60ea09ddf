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

template <typename Int>
void write_integer(Int v, std::string& out) {
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, p);
}

}  // namespace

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
  // written through a pointer. Every byte read writes at least one, so
  // eight may be stored at a time while eight are left to read.
  const std::size_t base = out.size();
  out.resize(base + n + 2 + escaped_growth(text, i));
  char* d = out.data() + base;
  *d++ = '"';
  std::memcpy(d, s, i);
  d += i;
  while (i < n) {
    while (i + 8 <= n) {
      std::memcpy(d, s + i, 8);
      const unsigned k = plain::plain_prefix8(s + i);
      d += k;
      i += k;
      if (k < 8) break;
    }
    while (i < n && plain::is_plain(s[i])) *d++ = static_cast<char>(s[i++]);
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
        std::memcpy(d, s + i, len);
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
  *d = '"';
}

void write_double(double v, std::string& out) {
  char sci[32];
  auto [end, ec] = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  // sci holds [-]d[.ddd]e(+|-)xx
  const char* p = sci;
  if (*p == '-') {
    out.push_back('-');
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
    out.append(digits, length);
    out.append(static_cast<std::size_t>(k), '0');
    out.append(".0");
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, kk);
    out.push_back('.');
    out.append(digits + kk, length - kk);
  } else if (kk > -5 && kk <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits, length);
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits + 1, length - 1);
    }
    out.push_back('e');
    write_integer(kk - 1, out);
  }
}

std::string format_double(double v) {
  std::string out;
  write_double(v, out);
  return out;
}

void write(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary:
      out.append("null");
      return;
    case Json::value_t::boolean:
      out.append(value.get_ref<const Json::boolean_t&>() ? "true" : "false");
      return;
    case Json::value_t::number_integer:
      write_integer(value.get_ref<const Json::number_integer_t&>(), out);
      return;
    case Json::value_t::number_unsigned:
      write_integer(value.get_ref<const Json::number_unsigned_t&>(), out);
      return;
    case Json::value_t::number_float: {
      double d = value.get_ref<const Json::number_float_t&>();
      if (std::isfinite(d)) {
        write_double(d, out);
      } else {
        out.append("null");
      }
      return;
    }
    case Json::value_t::string:
      write_string(value.get_ref<const Json::string_t&>(), out);
      return;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value.get_ref<const Json::array_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        write(item, out);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : value.get_ref<const Json::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(key, out);
        out.push_back(':');
        write(item, out);
      }
      out.push_back('}');
      return;
    }
  }
}

std::string dump(const Json& value) {
  std::string out;
  write(value, out);
  return out;
}

}  // namespace cv::json
