// Building event data fast: members that are known to be new are appended
// without searching the keys already written (nlohmann's operator[] scans
// the whole object first), and objects and arrays reserve room for their
// members, so each is one allocation instead of one per doubling.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "common/json.h"

namespace cv::norm {

inline Json object_with_capacity(std::size_t members) {
  Json object = Json::object();
  object.get_ref<Json::object_t&>().reserve(members);
  return object;
}

inline Json array_with_capacity(std::size_t elements) {
  Json array = Json::array();
  array.get_ref<Json::array_t&>().reserve(elements);
  return array;
}

// The value slot of a new member `key`; the caller guarantees `object` is an
// object without that key.
inline Json& put(Json& object, std::string_view key) {
  auto& members = object.get_ref<Json::object_t&>();
  members.emplace_back(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple());
  return members.back().second;
}

// The value slot of member `key` of `object`, a new one at the end when it
// has none: operator[] without the key text it builds to search with.
inline Json& slot(Json& object, std::string_view key) {
  for (auto& member : object.get_ref<Json::object_t&>()) {
    if (member.first == key) return member.second;
  }
  return put(object, key);
}

}  // namespace cv::norm
