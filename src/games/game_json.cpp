/*
 * Reads loosely typed JSON values as text or as a double, with a fallback for other types. An
 * absent or unfit value becomes an empty text or NaN. For a string, the number reader trims first
 * and then tries the text parser, which takes decimal literals and the words for infinity and NaN.
 */
#include "games/game_json.h"

#include <cctype>
#include <limits>

#include "common/json_writer.h"
#include "games/js_coerce.h"

namespace cv {

namespace {

// Only `a` is lowered, so `b` must already be in lower case.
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

// Expects trimmed text. A sign is split off only once the decimal form has failed: "-inf" gives
// minus infinity, while "abc" and a lone "-" give nothing.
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
    value = std::numeric_limits<double>::infinity();
  } else if (equals_ignoring_case(word, "nan")) {
    value = std::numeric_limits<double>::quiet_NaN();
  } else {
    return std::nullopt;
  }
  return negative ? -value : value;
}

double sr_json_f64(const Json* v) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  if (v == nullptr) return kNaN;
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) return parse_float_text(js_trim(v->get_ref<const std::string&>())).value_or(kNaN);
  return kNaN;
}

}  // namespace cv
