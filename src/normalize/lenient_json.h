// Lenient readers for decoded live messages. A missing member, a value of the
// wrong type or a container that is not an object reads as the default, so
// event builders never check shapes themselves. Texts come back as views into
// the message, valid while it lives.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace cv::norm {

using Keys = std::initializer_list<std::string_view>;

extern const Json kNullJson;

// The member under `key`, or nullptr when `object` is not an object or has none.
const Json* find_member(const Json& object, std::string_view key);
// The member under `key`, or null.
const Json& member_or_null(const Json& object, std::string_view key);

// The signed integer a value stands for: integers as they are, floats and
// out-of-range unsigned values truncated and saturated, decimal texts parsed
// after trimming; 0 otherwise.
std::int64_t value_i64(const Json& value);
std::int64_t json_i64(const Json& object, std::string_view key);
std::string_view json_str(const Json& object, std::string_view key);
bool json_bool(const Json& object, std::string_view key);

// First non-empty text among `keys`.
std::string_view get_any_key(const Json& object, Keys keys);
// First non-zero json_i64 among `keys`.
std::int64_t first_present_key(const Json& object, Keys keys);
// First member among `keys` that is present and not null.
const Json* first_present_key_value(const Json& object, Keys keys);
// First member among `keys` that is present, null included.
const Json* first_member(const Json& object, Keys keys);

const Json& json_nested_get(const Json& object, std::string_view key, std::string_view alternative);
// Looks at the first present member among key + "List", key, alternative; the
// array found there, or nullptr (an empty list).
const Json* json_list_get(const Json& object, std::string_view key, std::string_view alternative);

std::optional<std::int64_t> as_i64(const Json& value);
std::string json_field_as_string(const Json& object, std::string_view key);
std::string json_id_field(const Json& object, std::string_view key);
Json positive_int_field(const Json& object, std::string_view key);
Json opt_str_to_json(std::string_view text);
Json msg_id_value(std::int64_t id);

// The image's first URL: "" when the image is missing or carries no list
// whose first element is a text.
std::string_view first_image_url(const Json* image);
// "displayType", else "key", of a text-bearing record; "" when missing.
std::string_view display_text(const Json* value);

// The text elements of an array, in order; an empty array for anything else.
Json text_elements(const Json* array);

}  // namespace cv::norm
