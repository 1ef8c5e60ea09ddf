// Transparent hashing so maps keyed by std::string can be probed with views.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace cv {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

}  // namespace cv
