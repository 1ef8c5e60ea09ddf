/*
 * Passes one stored completion handler from the waiting task to whoever wakes it. start_wait
 * either uses up a flag already set or parks the handler; notify and cancel then compete for it
 * under the mutex, and the one that takes it out posts it after unlocking, so it completes once. A
 * blocked thread waits on the same flag through the condition variable.
 */
#include "runtime/wake.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/blocking.hpp>
#include <boost/asio/execution/relationship.hpp>
#include <boost/asio/prefer.hpp>

namespace cv::rt {

void post_completion(const asio::any_io_executor& ex, asio::any_completion_handler<void(error_code)> handler,
                     error_code ec) {
  asio::prefer(ex, asio::execution::blocking.never, asio::execution::relationship.continuation)
      .execute([h = std::move(handler), ec]() mutable { std::move(h)(ec); });
}

void post_completion(asio::any_completion_handler<void(error_code)> handler, error_code ec) {
  auto ex = asio::get_associated_executor(handler);
  asio::prefer(ex, asio::execution::blocking.never, asio::execution::relationship.continuation)
      .execute([h = std::move(handler), ec]() mutable { std::move(h)(ec); });
}

void Wake::notify() {
  std::optional<Handler> handler;
  asio::any_io_executor ex;
  {
    std::lock_guard lock(mutex_);
    set_ = true;
    // The wake-up goes straight to the parked handler, so the flag is cleared again; left set, it
    // would complete the next wait as well.
    if (waiter_) {
      set_ = false;
      handler.swap(waiter_);
      ex = std::move(waiter_ex_);
      ++generation_;
    }
  }
  if (handler) {
    post_completion(ex, std::move(*handler), error_code{});
  } else {
    thread_waiter_.notify_one();  // no system call when no thread waits
  }
}

void Wake::wait_blocking() {
  std::unique_lock lock(mutex_);
  // The predicate lets a notify that came before this call count, and sends a spurious wake-up
  // back to sleep.
  thread_waiter_.wait(lock, [this] { return set_; });
  set_ = false;
}

void Wake::start_wait(Handler handler, asio::any_io_executor ex) {
  // Read before the handler is moved into waiter_ below.
  auto slot = asio::get_associated_cancellation_slot(handler);
  std::unique_lock lock(mutex_);
  if (set_) {
    set_ = false;
    lock.unlock();
    post_completion(ex, std::move(handler), error_code{});
    return;
  }
  // Numbers this wait so that a late abort cannot hit its successor: a first wait gets 1, its
  // notify moves the count to 2, the next wait gets 3, and cancel(1) then finds no match.
  const auto generation = ++generation_;
  waiter_.emplace(std::move(handler));
  waiter_ex_ = std::move(ex);
  if (slot.is_connected()) {
    // A weak pointer, so a slot that outlives the Wake does not keep it alive.
    slot.assign([weak = weak_from_this(), generation](asio::cancellation_type type) {
      if (type == asio::cancellation_type::none) return;
      if (auto self = weak.lock()) self->cancel(generation);
    });
  }
}

void Wake::cancel(unsigned long generation) {
  std::optional<Handler> handler;
  asio::any_io_executor ex;
  {
    std::lock_guard lock(mutex_);
    if (!waiter_ || generation != generation_) return;
    handler.swap(waiter_);
    ex = std::move(waiter_ex_);
    ++generation_;
  }
  post_completion(ex, std::move(*handler), asio::error::operation_aborted);
}

}  // namespace cv::rt
