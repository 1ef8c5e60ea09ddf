// One effect on its way to a game, and the request text a game receives for
// it: a JSON line for games that connect over TCP, a POST body for the rest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"

namespace cv::relay {

struct RelayJob {
  std::string effect_id;
  std::string username;
  std::optional<std::string> param_id;
  Json param;  // null means the effect takes no parameter
  std::uint64_t request_id = 0;
};

// Who an effect fired by the host itself is credited to.
inline constexpr const char* kHostUsername = "Corvantis";

// The request object for `protocol`: "tcp" gets the full effect record,
// anything else the short form HTTP integrations expect.
Json build_relay_request(const RelayJob& job, const std::string& protocol);

}  // namespace cv::relay
