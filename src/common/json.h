// The one JSON value type of the service: objects keep the insertion order of
// their keys, and setting a key that is present replaces its value in place.
#pragma once

#include <nlohmann/json.hpp>

namespace cv {

using Json = nlohmann::ordered_json;

}  // namespace cv

// Its members are compiled once, in json_instance.cpp, rather than again in
// every file that uses a Json.
extern template class nlohmann::basic_json<nlohmann::ordered_map>;
