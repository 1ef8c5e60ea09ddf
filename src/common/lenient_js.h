// Reading JSON values the way a browser script would (Number(), String(),
// Boolean() is lenient::Truth::Script), for settings and events that come from
// pages written for one, and the engines' own readings of page numbers and
// texts built on them. The lenient reader family (common/lenient_json.h) finds
// the values; these rules say what a value counts as. Nothing here fails,
// whatever shape the JSON has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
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

// ---- The engines' readings. Unlike Number() and String(): null and arrays
// have no number or text, numbers keep their JSON text, and "inf" and "nan"
// are numbers. ----

// Text of a value: a string itself, a number its JSON text, a boolean "true"
// or "false"; empty for null, arrays, objects and absent values.
std::string sr_json_text(const Json* v);
inline std::string sr_json_text(const Json& v) { return sr_json_text(&v); }

// A decimal number in its usual forms, "inf", "infinity" and "nan" included
// (any case, optional sign). Nothing when the text has another form.
std::optional<double> parse_float_text(std::string_view text);

// Number of a value: booleans 1 or 0, numbers as they are, strings trimmed and
// read with parse_float_text; NaN for everything else and absent values.
double sr_json_f64(const Json* v);

// sr_json_f64 with NaN as 0.
double sr_json_f64_or_zero(const Json* v);
// A number's value when finite, else 0; texts are not parsed.
double json_f64_finite_or_zero(const Json* v);
// Coins as the engine counts them: sr_json_f64_or_zero, and 0 for an infinity,
// so that a "1e400" on a page never turns a sum into infinity.
double sr_coin_value(const Json* v);
// An amount of the settings ("minBid", "instantWin"): sr_json_f64 with NaN as
// 0 and an infinity held at the largest finite value, so that the thresholds
// the guard keeps survive a save.
double sr_settings_amount(const Json* v);

// Whole numbers from page data: truncated toward zero and saturated; a
// non-finite value counts as 0, so a "1e400" on a page is no huge count.
std::int64_t sr_page_i64(double x);
std::uint64_t sr_page_u64(double x);  // negatives 0

// The text without leading and trailing white space.
std::string sr_json_text_field(std::string_view text);
// The sr_json_text of the first value whose text is not blank; empty when none.
std::string json_first_text(std::initializer_list<const Json*> values);

}  // namespace cv
