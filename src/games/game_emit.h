// What game code hands to the overlay server: an event with its payload,
// either for the overlay pages of one preset or for the host side.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace cv {

struct GameEmit {
  std::optional<std::string> preset_token;  // absent: meant for the host side
  std::string event;
  Json payload;
};

using GameEmits = std::vector<GameEmit>;

inline GameEmit game_emit_preset(std::string_view token, std::string_view event, Json payload) {
  return GameEmit{std::string(token), std::string(event), std::move(payload)};
}

inline GameEmit game_emit_host(std::string_view event, Json payload) {
  return GameEmit{std::nullopt, std::string(event), std::move(payload)};
}

}  // namespace cv
