// Reading JSON values the way a browser script would (Number(), String()),
// for settings and events that come from pages written for one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/js_number.h"
#include "common/json.h"

namespace cv {

// Number(v); `v` null means the value is absent (NaN).
double js_to_number(const Json* v);
inline double js_to_number(const Json& v) { return js_to_number(&v); }

// String(v).
std::string js_to_string(const Json& v);

// Number(text): trimmed, radix prefixes, Infinity, decimal literals; NaN otherwise.
double js_parse_number(std::string_view text);

// `text` without the white space that Number() ignores around a number.
std::string_view js_trim(std::string_view text);

// Moves `cursor` past a run of ASCII digits; true when it passed at least one.
bool scan_digits(std::string_view text, std::size_t& cursor);

// A whole text in the decimal form [+-]digits[.digits][(e|E)[+-]digits], with
// at least one digit around the point, read as the nearest double (overflow
// gives an infinity, underflow a zero). Nothing when the text has another form.
std::optional<double> parse_decimal_literal(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" of a time in ms since the epoch.
std::string iso8601_utc_from_ms(std::uint64_t ms);

}  // namespace cv
