// The records in which the host describes local game integrations to the
// relay: where a game takes effects, and which gifts fire which effects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/json.h"

namespace cv {

struct GameTarget {
  std::string protocol;  // "tcp" or "http"; anything else is sent as HTTP
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;

  bool operator==(const GameTarget&) const = default;
};

struct Binding {
  std::uint64_t gift_id = 0;
  std::string effect_id;
  std::optional<std::string> param_id;
  Json param;  // null means none
};

struct GameEntry {
  GameTarget target;
  std::vector<Binding> bindings;
};

using RelayGames = std::unordered_map<std::string, GameEntry>;

}  // namespace cv
