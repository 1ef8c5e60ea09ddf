// Lenient accessors for JSON objects that come from outside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace cv {

// The integer under `key`: integers that fit i64 as they are, any other
// number (a fraction, an exponent, an integer past the signed range) truncated
// toward zero and saturated; `fallback` for anything else (texts are not
// parsed) or when the key is absent.
std::int64_t json_int_or(const Json& object, std::string_view key, std::int64_t fallback);

// The boolean under `key`; false when absent or not a boolean.
bool json_flag(const Json& object, std::string_view key);

// The next text element of `array` at or after `cursor`, advancing the cursor
// past it; elements of other types are skipped. Nothing when exhausted.
std::optional<std::string> first_json_string(const Json& array, std::size_t& cursor);

// A double taken as an integer: truncated toward zero, clamped, NaN as 0.
std::int64_t saturating_i64(double v);

}  // namespace cv
