// Maps that live messages carry in one of three shapes: arrays of
// {"key", "value"} records, arrays of [key, value] pairs, or plain objects.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "normalize/message_fields.h"

namespace cv::norm {

// A value is read where it is, never copied: pairs live no longer than the
// message they were read from, and cannot be read from a temporary.
struct MapPair {
  std::string key;
  const Json* value;
};
using MapPairs = std::vector<MapPair>;

MapPairs key_value_pairs(const Json& array);
MapPairs pair_items(const Json& array);
MapPairs object_entry_pairs(const Json& object);
// The first array key that yields pairs, else the object under `object_key`.
MapPairs collect_map_pairs(const Json& object, Keys array_keys, std::string_view object_key);

MapPairs key_value_pairs(const Json&& array) = delete;
MapPairs pair_items(const Json&& array) = delete;
MapPairs object_entry_pairs(const Json&& object) = delete;
MapPairs collect_map_pairs(const Json&& object, Keys array_keys, std::string_view object_key) = delete;

}  // namespace cv::norm
