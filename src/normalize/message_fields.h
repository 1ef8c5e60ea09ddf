// Field readers for decoded live messages, on top of the lenient JSON
// readers: the same field under several names, lists under their "List"
// spellings, ids and images the way the studio writes them. Texts come back as
// views into the message, valid while it lives.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/json.h"

namespace cv::norm {

using Keys = std::initializer_list<std::string_view>;

// First non-empty text among `keys`.
std::string_view get_any_key(const Json& object, Keys keys);
// First non-zero integer among `keys` (live-message integer rules).
std::int64_t first_present_key(const Json& object, Keys keys);
// First member among `keys` that is present, null included.
const Json* first_member(const Json& object, Keys keys);

const Json& json_nested_get(const Json& object, std::string_view key, std::string_view alternative);
// Looks at the first present member among key + "List", key, alternative; the
// array found there, or nullptr (an empty list).
const Json* json_list_get(const Json& object, std::string_view key, std::string_view alternative);

std::string json_field_as_string(const Json& object, std::string_view key);
std::string json_id_field(const Json& object, std::string_view key);
Json positive_int_field(const Json& object, std::string_view key);
// A text, or null when it is empty; the second takes over the string's buffer.
Json opt_str_to_json(std::string_view text);
Json opt_str_to_json(std::string&& text);
Json msg_id_value(std::int64_t id);

// The image's first URL: "" when the image is missing or carries no list
// whose first element is a text.
std::string_view first_image_url(const Json* image);
// "displayType", else "key", of a text-bearing record; "" when missing.
std::string_view display_text(const Json* value);

// The text elements of an array, in order; an empty array for anything else.
Json text_elements(const Json* array);

}  // namespace cv::norm
