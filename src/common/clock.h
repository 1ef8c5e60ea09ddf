// Wall-clock milliseconds since the Unix epoch; 0 for a clock set before it.
#pragma once

#include <chrono>
#include <cstdint>

namespace cv {

inline std::uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace cv
