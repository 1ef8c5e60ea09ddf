// Lenient reading of JSON that comes from outside (live messages, page events,
// settings): a missing member, a container that is not an object or a value of
// another type reads as nothing, so callers never check shapes themselves.
// Integers and truth values each come in a few named rule sets; the callers
// name the one they need, because the sources differ in what they send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace cv::lenient {

// The member under `key`; null when `object` is no object or has none.
const Json* member(const Json& object, std::string_view key);
inline const Json* member(const Json* object, std::string_view key) {
  return object ? member(*object, key) : nullptr;
}

extern const Json kNull;
// The member under `key`, else a null value.
const Json& member_or_null(const Json& object, std::string_view key);

// The first member among `keys` that is present and not null.
const Json* first_non_null(const Json& object, std::initializer_list<std::string_view> keys);
// The first of `values` that is present and not null.
const Json* first_non_null(std::initializer_list<const Json*> values);

// The text under `key` as a view into `object`; "" when absent or not a text.
std::string_view text(const Json& object, std::string_view key);
// The text under `key`; null when absent or not a text, so that an empty text
// stays apart from none.
const std::string* find_text(const Json& object, std::string_view key);
// A copy of `value` when it is a text other than "".
std::optional<std::string> nonempty_text(const Json* value);

// The next text element of `array` at or after `cursor`, advancing the cursor
// past it; elements of other types are skipped. Nothing when exhausted.
std::optional<std::string> next_text(const Json& array, std::size_t& cursor);

// Which values read as a signed 64-bit integer. Booleans, null, arrays and
// objects never do.
enum class Int {
  // JSON integers within the i64 range; nothing else.
  Exact,
  // Game settings: any other number too (a fraction, an exponent, an integer
  // above the i64 range), truncated toward zero and saturated, NaN as 0;
  // texts are not parsed.
  Setting,
  // Live messages: as Setting, and a text trimmed of Unicode White_Space that
  // is an optional sign and decimal digits within the i64 range is read too.
  Live,
};
std::optional<std::int64_t> to_i64(const Json* value, Int rules);
// The integer under `key` by `rules`, else `fallback`.
std::int64_t i64_or(const Json& object, std::string_view key, Int rules, std::int64_t fallback = 0);

// Counts and durations the sender writes as plain integers: a JSON integer
// from 0 to the u64 maximum reads as itself; nothing else does, not even 1e3
// or a text of digits, so a value that only looks like a count is none.
std::optional<std::uint64_t> to_u64(const Json* value);
// The integer under `key` by to_u64, else `fallback`.
std::uint64_t u64_or(const Json& object, std::string_view key, std::uint64_t fallback = 0);

// Which values count as true. An absent value (null pointer) never does.
enum class Truth {
  // Only the boolean true.
  Boolean,
  // Gift flags as the host's integrations set them: true, an integer other
  // than 0 within the i64 range, or the texts "1" and "true" in any letter
  // case. Numbers with a fraction or exponent are false, even 1.0.
  GiftFlag,
  // A browser script's Boolean(v): every number but 0 and NaN, every
  // non-empty text, every array and object.
  Script,
};
bool truthy(const Json* value, Truth rules);

// The member under `key` is the boolean true (Truth::Boolean).
bool flag(const Json& object, std::string_view key);
inline bool flag(const Json* object, std::string_view key) { return object && flag(*object, key); }
// The boolean under `key`; `fallback` when absent or not a boolean.
bool bool_or(const Json& object, std::string_view key, bool fallback);

}  // namespace cv::lenient
