// One limit on the bytes that several queues along one path hold together,
// and a count of what they let go of. Each queue takes its values' weights
// from the budget when it queues them and gives them back when they leave
// it (taken on, dropped or written), so the budget's use is what the whole
// path holds, wherever it waits. A queue that may refuse a value asks first
// (try_take); one that must not refuse takes it whatever is in use.
//
// What is given back, or noted as freed by anything else, is counted until
// someone takes the count (take_freed): past `return_after`, `freed_wake`
// is notified once, for a watcher that hands free memory back to the system
// when the path is next empty.
//
// Every member may be called from any thread; one atomic each.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "runtime/wake.h"

namespace cv::rt {

class ByteBudget {
 public:
  explicit ByteBudget(std::size_t limit, std::size_t return_after = std::size_t{16} << 20);
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // Takes `bytes` when they fit under the limit, or when nothing is in use
  // (one value whatever it weighs); false, taking nothing, otherwise.
  bool try_take(std::size_t bytes);
  // Takes `bytes` whatever is in use.
  void take(std::size_t bytes);
  // Gives back what was taken; counted as freed.
  void give_back(std::size_t bytes);
  // Memory let go of outside the budget (a closed connection's records):
  // counted as freed, nothing given back.
  void note_freed(std::size_t bytes);

  std::size_t limit() const { return limit_; }
  std::size_t used() const { return used_.load(std::memory_order_relaxed); }

  // What was freed since the count was last taken, and taking it.
  std::size_t freed() const { return freed_.load(std::memory_order_relaxed); }
  std::size_t take_freed();
  std::size_t return_after() const { return return_after_; }
  // Notified when the freed count reaches `return_after` after a take.
  const std::shared_ptr<Wake>& freed_wake() const { return freed_wake_; }

 private:
  void count_freed(std::size_t bytes);

  const std::size_t limit_;
  const std::size_t return_after_;
  std::atomic<std::size_t> used_{0};
  std::atomic<std::size_t> freed_{0};
  const std::shared_ptr<Wake> freed_wake_ = std::make_shared<Wake>();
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
