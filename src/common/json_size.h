// What a parsed JSON value costs in memory, for queues that must stay within
// a byte budget. Parsing multiplies: "[0,0,...]" takes two bytes of text per
// element and sixteen once parsed, and every object member and long string
// is a heap block of its own. The figure follows this library's layout
// (16-byte values, 32-byte strings, members as key and value pairs) plus a
// heap block's usual overhead: an estimate, close enough for a budget.
#pragma once

#include <cstddef>
#include <vector>

#include "common/json.h"

namespace cv {

namespace json_size_detail {

inline constexpr std::size_t kBlock = 16;  // a heap block's own overhead
inline constexpr std::size_t kShortString = 15;

inline std::size_t string_bytes(const std::string& s) {
  return sizeof(std::string) + kBlock + (s.capacity() > kShortString ? s.capacity() + 1 + kBlock : 0);
}

// What `v` holds beyond its own 16 bytes when that needs no walk (a string,
// a number); containers go on `todo` instead, so scalars never do.
inline std::size_t leaf_or_later(const Json& v, std::vector<const Json*>& todo) {
  switch (v.type()) {
    case Json::value_t::string:
      return string_bytes(v.get_ref<const std::string&>());
    case Json::value_t::binary:
      return sizeof(Json::binary_t) + kBlock + v.get_binary().capacity() + kBlock;
    case Json::value_t::array:
    case Json::value_t::object:
      todo.push_back(&v);
      return 0;
    default:
      return 0;  // numbers, booleans and null live inside the value
  }
}

}  // namespace json_size_detail

// The heap and inline bytes of `value` and everything it holds. Walks the
// value without recursion, so any depth is safe.
inline std::size_t json_footprint(const Json& value) {
  using namespace json_size_detail;
  std::vector<const Json*> todo;
  std::size_t total = sizeof(Json) + leaf_or_later(value, todo);
  while (!todo.empty()) {
    const Json* v = todo.back();
    todo.pop_back();
    if (v->is_array()) {
      const auto& items = v->get_ref<const Json::array_t&>();
      total += sizeof(Json::array_t) + kBlock + items.capacity() * sizeof(Json) + kBlock;
      for (const auto& item : items) total += leaf_or_later(item, todo);
    } else {
      const auto& members = v->get_ref<const Json::object_t&>();
      total += sizeof(Json::object_t) + kBlock + members.capacity() * sizeof(Json::object_t::value_type) + kBlock;
      for (const auto& [key, member] : members) {
        // The key's inline part is counted with its pair.
        total += string_bytes(key) - sizeof(std::string) - kBlock + leaf_or_later(member, todo);
      }
    }
  }
  return total;
}

}  // namespace cv
