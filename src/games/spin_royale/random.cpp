/*
 * Gathers eight bytes from getrandom, with std::random_device supplying any it could not, and
 * packs them into one number.
 */
#include "games/spin_royale/random.h"

#include <sys/random.h>

#include <cstddef>
#include <random>

namespace cv {

std::uint64_t os_random_u64() {
  unsigned char bytes[8];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n <= 0) break;
    // A partial read keeps its bytes: after 5 of 8, the next call asks for 3.
    filled += static_cast<std::size_t>(n);
  }
  if (filled < sizeof bytes) {  // no getrandom (old kernel): the library's device
    std::random_device device;
    for (std::size_t i = filled; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(device());
  }
  std::uint64_t n = 0;
  for (unsigned char b : bytes) n = (n << 8) | b;
  return n;
}

}  // namespace cv
