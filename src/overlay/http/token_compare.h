// Overlay token comparison without a timing signal about how much of a
// guess matched.
#pragma once

#include <string_view>

namespace cv {

// Byte equality in time that depends only on the lengths. An empty
// configured token matches nothing, so a host that sent none opens nothing.
bool overlay_token_matches(std::string_view given, std::string_view configured);

}  // namespace cv
