// JSON helpers shared by the games: lenient readers of page and event data
// (members that may be missing or of any type are read without failing) and
// a builder for the payloads they send.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace cv {

// The member `key` of `object`; null when `object` is no object or lacks it.
const Json* json_member(const Json& object, std::string_view key);
inline const Json* json_member(const Json* object, std::string_view key) {
  return object ? json_member(*object, key) : nullptr;
}

// An empty object with room for `members` keys. Payload objects are filled
// key by key; without room, every growth copies the members already in place,
// nested arrays and objects included.
inline Json json_object(std::size_t members) {
  Json object = Json::object();
  object.get_ref<Json::object_t&>().reserve(members);
  return object;
}

// A text, or null when there is none.
inline Json json_text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The first of `keys` that is present in `object` and not null.
const Json* first_non_null(const Json& object, std::initializer_list<std::string_view> keys);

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

}  // namespace cv
