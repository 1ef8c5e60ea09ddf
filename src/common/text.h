// Small text helpers shared by the readers of outside input.
#pragma once

#include <string>
#include <string_view>

namespace cv {

bool is_valid_utf8(std::string_view s);

// Removes Unicode White_Space characters at both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view s);

// A random version-4 UUID, lower-case and hyphenated (36 characters).
std::string uuid_v4();

}  // namespace cv
