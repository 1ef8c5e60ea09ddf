// A map from text keys that iterates in the order keys were first inserted,
// as the games show bidders and battle users in order of arrival.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace cv {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

template <typename V>
class OrderedMap {
 public:
  using Entry = std::pair<std::string, V>;

  V* find(std::string_view key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  const V* find(std::string_view key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }

  // The value under `key`, appended default-built when the key is new.
  V& operator[](std::string_view key) {
    auto [it, inserted] = index_.try_emplace(std::string(key), entries_.size());
    if (inserted) entries_.emplace_back(std::string(key), V{});
    return entries_[it->second].second;
  }

  // Stores `value`; a key already present keeps its position.
  void insert_or_assign(std::string_view key, V value) { (*this)[key] = std::move(value); }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }
  const Entry& at_index(std::size_t i) const { return entries_[i]; }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> index_;
};

}  // namespace cv
