// The one serialiser for every text the service emits: compact, keys in their
// stored order, fixed escapes, integers as held, doubles in shortest form.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"

namespace cv::json {

// Appends the compact form of `value` to `out`. NaN and infinities are written
// as null; invalid UTF-8 in a string becomes U+FFFD, one per bad byte.
void write(const Json& value, std::string& out);
std::string dump(const Json& value);

// Appends `text` as a JSON string literal, quotes included.
void write_string(std::string_view text, std::string& out);

// Shortest text that reads back to `v`: 5.0, 0.25, 1e21, 1e-7, -0.0.
// Finite values only.
void write_double(double v, std::string& out);
std::string format_double(double v);

}  // namespace cv::json
