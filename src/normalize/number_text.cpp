#include "normalize/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace cv::norm {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !is_digit(text.front())) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<std::string> positive_integer_digits(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string digits;
  std::size_t int_digits = 0;
  while (i < n && is_digit(text[i])) {
    digits.push_back(text[i++]);
    ++int_digits;
  }
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && is_digit(text[i])) digits.push_back(text[i++]);
  }
  if (digits.empty()) return std::nullopt;
  // The exponent only has to be exact while it can still matter; a text is
  // never long enough for a capped one to change the answer.
  std::int64_t exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
    if (i >= n || !is_digit(text[i])) return std::nullopt;
    while (i < n && is_digit(text[i])) {
      if (exponent < 1'000'000'000'000'000) exponent = exponent * 10 + (text[i] - '0');
      ++i;
    }
    if (exp_negative) exponent = -exponent;
  }
  if (i != n || negative) return std::nullopt;

  // Value = 0.d1d2d3... x 10^point once leading zeros are gone.
  std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return std::nullopt;  // zero
  std::int64_t point = static_cast<std::int64_t>(int_digits) - static_cast<std::int64_t>(first) + exponent;
  digits.erase(0, first);
  digits.erase(digits.find_last_not_of('0') + 1);
  // At least 1 with nothing after the point; above the largest double
  // (309 integer digits) the number is not finite.
  if (point < 1 || point > 309 || static_cast<std::int64_t>(digits.size()) > point) return std::nullopt;
  digits.append(static_cast<std::size_t>(point) - digits.size(), '0');
  if (point == 309) {
    double d = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
    if (ec != std::errc() || !std::isfinite(d)) return std::nullopt;
  }
  return digits;
}

}  // namespace cv::norm
