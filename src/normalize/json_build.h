// Building event data fast: members that are known to be new are appended
// without searching the keys already written (nlohmann's operator[] scans
// the whole object first), and objects reserve room for their members.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/json.h"

namespace cv::norm {

inline Json object_with_capacity(std::size_t members) {
  Json object = Json::object();
  object.get_ref<Json::object_t&>().reserve(members);
  return object;
}

// The value slot of a new member `key`; the caller guarantees `object` is an
// object without that key.
inline Json& put(Json& object, std::string_view key) {
  auto& members = object.get_ref<Json::object_t&>();
  members.emplace_back(std::string(key), Json());
  return members.back().second;
}

}  // namespace cv::norm
