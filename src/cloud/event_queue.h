// The backlog of live events waiting for a session secret. It keeps the
// newest: a cloud that stays away for hours costs a few hundred events.
#pragma once

#include <cstddef>
#include <deque>
#include <utility>

namespace cv::cloud {

template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}

  // Appends `value`, first dropping the oldest entry when full.
  void push(T value) {
    if (items_.size() >= capacity_) items_.pop_front();
    items_.push_back(std::move(value));
  }

  std::deque<T> take_all() { return std::exchange(items_, {}); }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }

 private:
  std::size_t capacity_;
  std::deque<T> items_;
};

}  // namespace cv::cloud
