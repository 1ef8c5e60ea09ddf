// One normalised live event: a kind name ("chat", "gift", ...) and its data,
// a JSON object whose keys keep their order.
#pragma once

#include <string>
#include <vector>

#include "common/json.h"

namespace cv {

struct LiveEvent {
  std::string name;
  Json data;
};

using LiveEvents = std::vector<LiveEvent>;

}  // namespace cv
