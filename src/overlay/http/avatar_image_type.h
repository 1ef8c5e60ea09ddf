// Which content types the avatar proxy serves. Its answers come from the
// overlay's own origin, where the pages hold the overlay token, so nothing a
// browser could run or render as a document may pass: only one raster image
// type, written as exactly one type (a browser reads a list such as
// "image/png,text/html" by its last entry) and answered in one fixed spelling.
#pragma once

#include <optional>
#include <string_view>

namespace cv::overlay::avatar {

// The type to answer with, or nothing when `content_type` is not a single
// media type (RFC 9110: type "/" subtype, then only well-formed ";"
// parameters) naming one of png, jpeg, gif, webp, avif, bmp or x-icon.
// "image" must be written in lower case, as before; the subtype is matched
// in any case. Two common aliases are taken for what they name: "image/jpg"
// answers as image/jpeg and "image/vnd.microsoft.icon" (the registered name
// of the icon format) as image/x-icon. Parameters are dropped: none means
// anything to an image. SVG never passes: it can carry script.
std::optional<std::string_view> servable_image_type(std::string_view content_type);

}  // namespace cv::overlay::avatar
