// The naming rules of the atlas: which texts may name a frame, a type, a
// creator or a path, and how outside texts are folded into such names.
// Every name that reaches the host passes through one of these.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/json.h"

namespace cv::atlas {

// UTF-16 code units of UTF-8 text; a byte that starts no well-formed
// sequence counts as one unit (it reads as U+FFFD).
std::size_t utf16_length(std::string_view text);
// Bytes of the longest prefix of at most `units` UTF-16 units that does not
// split a surrogate pair.
std::size_t utf16_prefix_bytes(std::string_view text, std::size_t units);

bool is_frame_type_name(std::string_view name);
bool is_valid_atlas_type_name(std::string_view name);
bool is_creator_name(std::string_view name);
bool is_path_text(std::string_view path);
bool is_atlas_name_char(char c);

std::string sanitize_marker_name(std::string_view name);
// The creator as the collector keeps it: trimmed, leading "@"s gone, or
// "_unknown" when that is no creator name.
std::string creator_from_user_name(std::string_view user_name);

// The token of the first candidate that is present, not null and not "".
std::string atlas_display_token(std::initializer_list<const Json*> candidates);

// The text a walked object key stands for in a path.
// Returns a view of `key` itself or of `scratch`.
std::string_view atlas_key_text(std::string_view key, std::string& scratch);

}  // namespace cv::atlas
