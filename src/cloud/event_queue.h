// What the forwarder keeps while the cloud cannot take it: the backlog of live
// events waiting for a session secret, and the host's commands waiting for a
// connection. Both keep the newest: a cloud that stays away for hours costs a
// bounded few.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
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

// Keeps the newest entries within a count and a byte budget, dropping the
// oldest first and counting what it dropped. An entry larger than the whole
// budget still fits, alone.
template <typename T>
class NewestWithin {
 public:
  NewestWithin(std::size_t max_items, std::size_t max_bytes) : max_items_(max_items), max_bytes_(max_bytes) {}

  void push(T value, std::size_t bytes) {
    while (!items_.empty() && (items_.size() >= max_items_ || bytes_ + bytes > max_bytes_)) {
      bytes_ -= items_.front().second;
      items_.pop_front();
      ++dropped_;
    }
    bytes_ += bytes;
    items_.emplace_back(std::move(value), bytes);
  }

  std::optional<T> pop() {
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front().first);
    bytes_ -= items_.front().second;
    items_.pop_front();
    return value;
  }

  // The number dropped since the last call.
  std::uint64_t take_dropped() { return std::exchange(dropped_, 0); }
  std::size_t size() const { return items_.size(); }
  std::size_t bytes() const { return bytes_; }

 private:
  std::size_t max_items_;
  std::size_t max_bytes_;
  std::deque<std::pair<T, std::size_t>> items_;
  std::size_t bytes_ = 0;
  std::uint64_t dropped_ = 0;
};

}  // namespace cv::cloud
