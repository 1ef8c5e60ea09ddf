// One limit on the bytes that several queues along one path hold together,
// and a count of what they let go of. Each queue takes its values' weights
// from the budget when it queues them and gives them back when they leave
// it (taken on, dropped or written), so the budget's use is what the whole
// path holds, wherever it waits. A queue that may refuse a value asks first
// (try_take); one that must not refuse takes it whatever is in use.
//
// Every member may be called from any thread; one atomic.
#pragma once

#include <atomic>
#include <cstddef>

namespace cv::rt {

class ByteBudget {
 public:
  explicit ByteBudget(std::size_t limit);
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // Takes `bytes` when they fit under the limit, `beyond` more allowed, or
  // when nothing is in use (one value whatever it weighs); false, taking
  // nothing, otherwise.
  bool try_take(std::size_t bytes, std::size_t beyond = 0);
  // Takes `bytes` whatever is in use.
  void take(std::size_t bytes);
  // Gives back what was taken.
  void give_back(std::size_t bytes);

  std::size_t limit() const { return limit_; }
  std::size_t used() const { return used_.load(std::memory_order_relaxed); }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> used_{0};
};

// A charge for the length of a scope: taken whatever is in use, given back
// when the scope ends, however it ends (a coroutine frame destroyed at a
// shutdown as well).
class BudgetCharge {
 public:
  BudgetCharge(ByteBudget& budget, std::size_t bytes) : budget_(budget), bytes_(bytes) { budget_.take(bytes_); }
  ~BudgetCharge() { budget_.give_back(bytes_); }
  BudgetCharge(const BudgetCharge&) = delete;
  BudgetCharge& operator=(const BudgetCharge&) = delete;

 private:
  ByteBudget& budget_;
  const std::size_t bytes_;
};

}  // namespace cv::rt
