// A set of texts that forgets its oldest entry once it grows past its
// capacity, so per-room memories stay bounded over a long broadcast.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>

#include "normalize/text_hash.h"

namespace cv {

class BoundedSeenSet {
 public:
  static constexpr std::size_t kCapacity = 5000;

  void insert(std::string_view text) {
    if (set_.contains(text)) return;
    set_.emplace(text);
    order_.emplace_back(text);
    if (set_.size() > kCapacity) {
      set_.erase(order_.front());
      order_.pop_front();
    }
  }
  bool contains(std::string_view text) const { return set_.contains(text); }
  std::size_t size() const { return set_.size(); }

 private:
  std::unordered_set<std::string, TextHash, std::equal_to<>> set_;
  std::deque<std::string> order_;
};

}  // namespace cv
