#pragma once

#include <atomic>
#include <cstddef>

namespace cv::net {

// What many links (and their owners' own buffers) hold queued together, by
// weight. One strand adds, and reads; any thread takes away. The two halves
// sit on lines of their own, so an add, made for every message to every
// link, neither locks nor waits for a line the writers last touched.
class QueuedTotal {
 public:
  // The adding strand only.
  void add(std::size_t weight) { added_.store(added_.load(std::memory_order_relaxed) + weight, std::memory_order_relaxed); }
  // Any thread.
  void take(std::size_t weight) { taken_.fetch_add(weight, std::memory_order_relaxed); }
  // On the adding strand: never less than what is there, as what was taken
  // is read first and can only have grown since.
  std::size_t load() const {
    const std::size_t taken = taken_.load(std::memory_order_relaxed);
    return added_.load(std::memory_order_relaxed) - taken;
  }

 private:
  alignas(64) std::atomic<std::size_t> added_{0};
  alignas(64) std::atomic<std::size_t> taken_{0};
};

}  // namespace cv::net
