#include "runtime/byte_budget.h"

namespace cv::rt {

ByteBudget::ByteBudget(std::size_t limit, std::size_t return_after) : limit_(limit), return_after_(return_after) {}

bool ByteBudget::try_take(std::size_t bytes) {
  std::size_t in_use = used_.load(std::memory_order_relaxed);
  do {
    if (in_use != 0 && (bytes > limit_ || in_use > limit_ - bytes)) return false;
  } while (!used_.compare_exchange_weak(in_use, in_use + bytes, std::memory_order_relaxed));
  return true;
}

void ByteBudget::take(std::size_t bytes) { used_.fetch_add(bytes, std::memory_order_relaxed); }

void ByteBudget::give_back(std::size_t bytes) {
  used_.fetch_sub(bytes, std::memory_order_relaxed);
  count_freed(bytes);
}

void ByteBudget::note_freed(std::size_t bytes) { count_freed(bytes); }

std::size_t ByteBudget::take_freed() { return freed_.exchange(0, std::memory_order_relaxed); }

void ByteBudget::count_freed(std::size_t bytes) {
  if (bytes == 0) return;
  const std::size_t before = freed_.fetch_add(bytes, std::memory_order_relaxed);
  // Only the addition that crosses the mark wakes the watcher.
  if (before < return_after_ && before + bytes >= return_after_) freed_wake_->notify();
}

}  // namespace cv::rt
