/*
 * Checks the limit and raises the count in one compare-exchange, so concurrent try_take calls
 * cannot both claim the same room.
 */
#include "runtime/byte_budget.h"

#include <cstdint>

namespace cv::rt {

ByteBudget::ByteBudget(std::size_t limit) : limit_(limit) {}

bool ByteBudget::try_take(std::size_t bytes, std::size_t beyond) {
  const std::size_t limit = limit_ > SIZE_MAX - beyond ? SIZE_MAX : limit_ + beyond;
  std::size_t in_use = used_.load(std::memory_order_relaxed);
  do {
    // Subtracting avoids a sum that could wrap: with limit 100, 70 in use and 40 asked, 70 > 60
    // refuses.
    if (in_use != 0 && (bytes > limit || in_use > limit - bytes)) return false;
  } while (!used_.compare_exchange_weak(in_use, in_use + bytes, std::memory_order_relaxed));
  return true;
}

void ByteBudget::take(std::size_t bytes) { used_.fetch_add(bytes, std::memory_order_relaxed); }

void ByteBudget::give_back(std::size_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }

}  // namespace cv::rt
