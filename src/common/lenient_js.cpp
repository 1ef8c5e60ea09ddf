/*
 * Turns JSON values and page text into numbers and strings under two sets of rules: the js_
 * functions follow a script's Number() and String(), and the sr_ functions read booleans, numbers
 * and texts only, with "inf" and "nan" as numbers. Both number paths trim with js_trim and leave
 * decimal text to parse_decimal_literal, which checks the form itself before from_chars converts
 * it. js_to_number and js_to_string call each other, for arrays one way and for numbers the other.
 * Nothing is kept between calls; text that cannot be read comes back as NaN, 0 or an empty
 * optional, depending on the function.
 */
#include "common/lenient_js.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

#include "common/json_writer.h"
#include "common/saturating.h"
#include "common/utf8.h"

namespace cv {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// White space as String-to-Number sees it: Unicode White_Space without U+0085,
// plus the byte-order mark.
bool is_js_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

std::string_view js_trim(std::string_view text) {
  // begin at the text's size means no other character has been seen yet. A blank or empty text
  // leaves begin at or past end and yields an empty view.
  std::size_t begin = text.size();
  std::size_t end = 0;
  // Whole code points are decoded from the front because some of the spaces take several bytes.
  // end moves past each character that is not a space, so inner spaces stay: " 1 2 " gives begin
  // 1, end 4 and the view "1 2".
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t start = pos;
    char32_t c = utf8::next(text, pos);
    if (!is_js_space(c)) {
      if (begin == text.size()) begin = start;
      end = pos;
    }
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

namespace {

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // Above every base used here, so the single test against the base in parse_radix rejects foreign
  // characters as well as digits that are too large.
  return 99;
}

// Takes the text after the prefix, so a bare "0x" arrives empty and is NaN. The loop runs to the
// end even after an overflow, because a bad digit further on must still give NaN.
double parse_radix(std::string_view digits, int base) {
  if (digits.empty()) return kNaN;
  std::uint64_t exact = 0;
  bool fits = true;
  for (char c : digits) {
    int d = digit_value(c);
    if (d >= base) return kNaN;
    if (fits && (__builtin_mul_overflow(exact, static_cast<std::uint64_t>(base), &exact) ||
                 __builtin_add_overflow(exact, static_cast<std::uint64_t>(d), &exact))) {
      fits = false;
    }
  }
  if (fits) return static_cast<double>(exact);
  double value = 0;
  // exact has wrapped by now, so the sum starts again from the first digit in floating point,
  // where a very long text ends at infinity instead of wrapping.
  for (char c : digits) value = value * base + digit_value(c);
  return value;
}

// The decimal exponent of the leading significant digit of a validated
// literal; only its sign matters, to tell overflow from underflow.
std::int64_t leading_magnitude(std::string_view t) {
  // Reading t[0] here, and t[p] after the 'e' below, relies on the literal having been validated:
  // it is not empty and has a digit after its exponent mark.
  std::size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
  std::int64_t magnitude = 0;
  bool found = false;
  std::int64_t int_len = 0;
  std::size_t p = i;
  while (p < t.size() && t[p] >= '0' && t[p] <= '9') ++int_len, ++p;
  for (std::size_t k = i; k < i + static_cast<std::size_t>(int_len); ++k) {
    if (t[k] != '0') {
      // For "00123.4" int_len is 5 and the first nonzero digit is at offset 2, which gives 2, as
      // in 1.234e2.
      magnitude = int_len - static_cast<std::int64_t>(k - i) - 1;
      found = true;
      break;
    }
  }
  if (p < t.size() && t[p] == '.') {
    ++p;
    std::int64_t q = 0;
    while (p < t.size() && t[p] >= '0' && t[p] <= '9') {
      if (!found && t[p] != '0') {
        // For ".005" two zeros are passed first, so q is 2 and the result is -3, as in 5e-3.
        magnitude = -(q + 1);
        found = true;
      }
      ++q, ++p;
    }
  }
  if (p < t.size() && (t[p] == 'e' || t[p] == 'E')) {
    ++p;
    bool negative = false;
    if (t[p] == '+' || t[p] == '-') negative = t[p++] == '-';
    std::int64_t exp = 0;
    // The cap keeps exp * 10 from overflowing on a long run of exponent digits while leaving the
    // exponent large enough to decide the sign.
    for (; p < t.size(); ++p) exp = std::min<std::int64_t>(exp * 10 + (t[p] - '0'), 1'000'000'000'000);
    magnitude += negative ? -exp : exp;
  }
  return magnitude;
}

}  // namespace

bool scan_digits(std::string_view text, std::size_t& cursor) {
  std::size_t start = cursor;
  while (cursor < text.size() && text[cursor] >= '0' && text[cursor] <= '9') ++cursor;
  return cursor > start;
}

// The form is checked by hand first because from_chars alone would accept "inf" and "nan" and stop
// quietly at trailing characters.
std::optional<double> parse_decimal_literal(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  bool int_digits = scan_digits(t, i);
  bool frac_digits = false;
  if (i < t.size() && t[i] == '.') {
    ++i;
    frac_digits = scan_digits(t, i);
  }
  // "5." and ".5" pass, "." and "+" do not. An empty text also leaves here, which is what makes
  // the later reads of t[0] valid.
  if (!int_digits && !frac_digits) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!scan_digits(t, i)) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;

  // from_chars takes a leading '-' but not a '+'.
  std::string_view body = t[0] == '+' ? t.substr(1) : t;
  double value = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // from_chars reports overflow and underflow with the same error and leaves value unset, so the
  // magnitude decides: 1e400 gives infinity, 1e-400 gives 0, and -1e-400 gives -0.0.
  if (ec == std::errc::result_out_of_range) {
    double magnitude = leading_magnitude(t) >= 0 ? kInf : 0.0;
    return t[0] == '-' ? -magnitude : magnitude;
  }
  if (ec != std::errc() || ptr != body.data() + body.size()) return std::nullopt;
  return value;
}

double js_parse_number(std::string_view text) {
  std::string_view t = js_trim(text);
  // Blank text is 0 to Number(), so this must come before the decimal parser, whose refusal would
  // become NaN.
  if (t.empty()) return 0;
  // Only unsigned prefixes count: "-0x10" starts with a sign, falls through to the decimal parser
  // and becomes NaN.
  if (t.size() >= 2 && t[0] == '0') {
    switch (t[1]) {
      case 'x': case 'X': return parse_radix(t.substr(2), 16);
      case 'o': case 'O': return parse_radix(t.substr(2), 8);
      case 'b': case 'B': return parse_radix(t.substr(2), 2);
      default: break;
    }
  }
  if (t == "Infinity" || t == "+Infinity") return kInf;
  if (t == "-Infinity") return -kInf;
  return parse_decimal_literal(t).value_or(kNaN);
}

double js_to_number(const Json* v) {
  if (v == nullptr) return kNaN;
  switch (v->type()) {
    case Json::value_t::null: return 0;
    case Json::value_t::boolean: return v->get<bool>() ? 1 : 0;
    case Json::value_t::number_integer: return static_cast<double>(v->get<std::int64_t>());
    case Json::value_t::number_unsigned: return static_cast<double>(v->get<std::uint64_t>());
    case Json::value_t::number_float: return v->get<double>();
    case Json::value_t::string: return js_parse_number(v->get_ref<const std::string&>());
    // An array is read through its text: [] becomes "" and so 0, [7] becomes 7, and [1,2] becomes
    // "1,2" and so NaN.
    case Json::value_t::array: return js_parse_number(js_to_string(*v));
    default: return kNaN;
  }
}

std::string js_to_string(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return v.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    // Integers go through a double first, so those beyond 2^53 may print rounded, as they would in
    // a script.
    case Json::value_t::number_float: return js_number_to_string(js_to_number(&v));
    case Json::value_t::string: return v.get<std::string>();
    case Json::value_t::array: {
      std::string out;
      bool first = true;
      for (const Json& element : v) {
        if (!first) out += ',';
        first = false;
        // A null element leaves its place empty and a nested array is flattened: [1,null,[2,3]]
        // gives "1,,2,3".
        if (!element.is_null()) out += js_to_string(element);
      }
      return out;
    }
    default: return "[object Object]";
  }
}

std::string iso8601_utc_from_ms(std::uint64_t ms) {
  const std::uint64_t days = ms / 86'400'000;
  const std::uint64_t day_ms = ms % 86'400'000;
  const unsigned hours = static_cast<unsigned>(day_ms / 3'600'000);
  const unsigned minutes = static_cast<unsigned>(day_ms / 60'000 % 60);
  const unsigned seconds = static_cast<unsigned>(day_ms / 1000 % 60);
  const unsigned millis = static_cast<unsigned>(ms % 1000);

  // Days to a proleptic Gregorian date; years start in March so that the
  // leap day falls at the end of a year.
  const std::uint64_t z = days + 719'468;
  // The calendar repeats every 400 years, or 146,097 days; doe is the day within that era, from 0
  // to 146,096.
  const std::uint64_t era = z / 146'097;
  const std::uint64_t doe = z - era * 146'097;
  // The leap days are taken out before dividing by 365; the last term keeps day 146,096 in year
  // 399 instead of starting year 400.
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  std::uint64_t year = yoe + era * 400;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March as 0. Five months from March have 153 days, so (153 * mp + 2) / 5
  // is the number of days before month mp.
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the year that began the March before. For ms 0 the steps give
  // year 1969, doy 306 and mp 10, hence January 1, and this line makes it 1970.
  if (month <= 2) ++year;

  char buf[64];
  std::snprintf(buf, sizeof buf, "%04" PRIu64 "-%02u-%02uT%02u:%02u:%02u.%03uZ", year, month, day, hours,
                minutes, seconds, millis);
  return buf;
}

namespace {

// Only a is folded to lower case, so b must already be lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

}  // namespace

std::string sr_json_text(const Json* v) {
  if (v == nullptr) return {};
  if (v->is_string()) return v->get<std::string>();
  if (v->is_boolean()) return v->get<bool>() ? "true" : "false";
  if (v->is_number()) return json::dump(*v);
  return {};
}

// Does not trim, so " 1" gives nothing; sr_json_f64 trims before calling.
std::optional<double> parse_float_text(std::string_view text) {
  if (auto literal = parse_decimal_literal(text)) return literal;
  std::string_view word = text;
  bool negative = false;
  if (!word.empty() && (word[0] == '+' || word[0] == '-')) {
    negative = word[0] == '-';
    word.remove_prefix(1);
  }
  double value;
  if (equals_ignoring_case(word, "inf") || equals_ignoring_case(word, "infinity")) {
    value = kInf;
  } else if (equals_ignoring_case(word, "nan")) {
    value = kNaN;
  } else {
    return std::nullopt;
  }
  return negative ? -value : value;
}

double sr_json_f64(const Json* v) {
  if (v == nullptr) return kNaN;
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  if (v->is_number()) return v->get<double>();
  // Unlike js_parse_number, blank text is NaN here rather than 0, and so is "0x10".
  if (v->is_string()) return parse_float_text(js_trim(v->get_ref<const std::string&>())).value_or(kNaN);
  return kNaN;
}

double sr_json_f64_or_zero(const Json* v) {
  double x = sr_json_f64(v);
  return std::isnan(x) ? 0 : x;
}

double json_f64_finite_or_zero(const Json* v) {
  if (v == nullptr || !v->is_number()) return 0;
  double x = v->get<double>();
  return std::isfinite(x) ? x : 0;
}

double sr_coin_value(const Json* v) {
  double x = sr_json_f64_or_zero(v);
  return std::isfinite(x) ? x : 0;
}

double sr_settings_amount(const Json* v) {
  double x = sr_json_f64_or_zero(v);
  constexpr double kMax = std::numeric_limits<double>::max();
  // NaN has to be gone before this point: it compares false with both bounds, so clamp would pass
  // it through.
  return std::clamp(x, -kMax, kMax);
}

std::int64_t sr_page_i64(double x) { return std::isfinite(x) ? sat::trunc_i64(x) : 0; }

std::uint64_t sr_page_u64(double x) {
  if (!std::isfinite(x) || x < 1) return 0;
  // 2^64 is exact as a double; anything at or past it saturates.
  if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  // Converting a double outside the target's range is undefined, so both bounds are tested first.
  // Fractions are dropped: 2.9 gives 2, and 0.9 has already returned 0.
  return static_cast<std::uint64_t>(x);
}

std::string sr_json_text_field(std::string_view text) { return std::string(js_trim(text)); }

std::string json_first_text(std::initializer_list<const Json*> values) {
  for (const Json* v : values) {
    std::string text = sr_json_text(v);
    // Trimming only decides whether the text is blank; the text is returned with its spaces, so "
    // a " stays " a ".
    if (!js_trim(text).empty()) return text;
  }
  return {};
}

}  // namespace cv
