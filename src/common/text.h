// Small text helpers shared by the readers of outside input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cv {

bool is_valid_utf8(std::string_view s);

// The Unicode White_Space property (a fixed set of 25 code points).
bool is_unicode_white_space(char32_t cp);

// Removes Unicode White_Space characters at both ends of UTF-8 text; a byte
// that starts no well-formed sequence counts as ordinary text.
std::string_view trim_unicode(std::string_view s);
// The same at the start only.
std::string_view trim_leading_unicode(std::string_view s);

// The whole text as a signed decimal with an optional "+" or "-"; nothing on
// any other character (white space included) or on overflow.
std::optional<std::int64_t> parse_i64(std::string_view text);

// A random version-4 UUID, lower-case and hyphenated (36 characters).
std::string uuid_v4();

}  // namespace cv
