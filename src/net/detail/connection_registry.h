// Open connections of one server, so stop() can close them all.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>

namespace cv::net::detail {

// Maps ids, counted up from 1 and not reused, to callbacks that close connections. An entry stays
// until remove() or close_all() takes it out.
class ConnectionRegistry {
 public:
  std::uint64_t add(std::function<void()> closer) {
    auto id = next_++;
    closers_.emplace(id, std::move(closer));
    return id;
  }
  void replace(std::uint64_t id, std::function<void()> closer) { closers_[id] = std::move(closer); }
  void remove(std::uint64_t id) { closers_.erase(id); }
  void close_all() {
    // Moved out first, so a closer that calls remove() doesn't disturb the loop.
    auto closers = std::move(closers_);
    closers_.clear();
    for (auto& [id, close] : closers) close();
  }

 private:
  std::unordered_map<std::uint64_t, std::function<void()>> closers_;
  std::uint64_t next_ = 1;
};

}  // namespace cv::net::detail
