// When a test host's clock starts, unless a test sets its own.
#pragma once

#include <cstdint>

namespace cv::overlay::game::test {

inline constexpr std::uint64_t kT0 = 1'700'000'000'000ULL;

}  // namespace cv::overlay::game::test
