// The randomness the wheel uses, passed in so that tests can fix it.
#pragma once

#include <cstdint>
#include <functional>

namespace cv {

// Eight random bytes as a big-endian unsigned 64-bit number, per call.
using SrRandom = std::function<std::uint64_t()>;

// From the operating system's random source.
std::uint64_t os_random_u64();

}  // namespace cv
