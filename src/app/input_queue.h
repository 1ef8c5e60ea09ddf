// What the stdin reader has read and the core has not taken yet. The reader
// reads on ahead of a core held up by output the host does not read, so the
// end of input and a shutdown line are seen as soon as the host writes them;
// past its bound in bytes the reader waits, as the host is then writing
// without reading. The reader's thread pushes; the core's task pops, woken
// through the wake it shares with its other sources.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/wake.h"

namespace cv {

template <typename Item>
class InputQueue {
 public:
  InputQueue(std::size_t bound, std::shared_ptr<rt::Wake> wake) : bound_(bound), wake_(std::move(wake)) {}

  // Reader side. Never refused, whatever it weighs: the bound only makes
  // the reader wait before it reads more (wait_room). False once the core
  // has gone, when nothing pushed is taken any more.
  bool push(Item item, std::size_t weight) {
    bool was_empty;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      was_empty = items_.empty();
      items_.emplace_back(std::move(item), weight);
      bytes_ += weight;
    }
    // The core waits only once it has found the queue empty.
    if (was_empty) wake_->notify();
    return true;
  }

  // The reader is done: the core sees the queue closed once it is empty.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    wake_->notify();
  }

  enum class Room { Yes, Closed, NotYet };
  // Blocks while the queue holds more than its bound, for `look` at most.
  Room wait_room(std::chrono::milliseconds look) {
    std::unique_lock lock(mutex_);
    room_.wait_for(lock, look, [this] { return closed_ || bytes_ <= bound_; });
    if (closed_) return Room::Closed;
    return bytes_ <= bound_ ? Room::Yes : Room::NotYet;
  }

  // Core side, as a Select source's try_recv: `closed` once the reader has
  // finished and everything it pushed was taken.
  std::optional<Item> try_pop(bool& closed) {
    std::lock_guard lock(mutex_);
    closed = false;
    if (items_.empty()) {
      closed = finished_;
      return std::nullopt;
    }
    auto [item, weight] = std::move(items_.front());
    items_.pop_front();
    const bool was_over = bytes_ > bound_;
    bytes_ -= weight;
    if (was_over && bytes_ <= bound_) room_.notify_all();
    return std::move(item);
  }

  // The core has gone: the reader stops at its next push or wait.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    items_.clear();
    bytes_ = 0;
    room_.notify_all();
  }

  const std::shared_ptr<rt::Wake>& wake() const { return wake_; }

 private:
  const std::size_t bound_;
  const std::shared_ptr<rt::Wake> wake_;
  std::mutex mutex_;
  std::condition_variable room_;
  std::deque<std::pair<Item, std::size_t>> items_;
  std::size_t bytes_ = 0;
  bool finished_ = false;
  bool closed_ = false;
};

}  // namespace cv
