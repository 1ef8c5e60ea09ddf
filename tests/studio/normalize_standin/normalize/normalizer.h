// Test stand-in for the live-message normaliser: the same interface, and just
// enough behaviour for the studio tests (one event per frame, named after its
// method, carrying the payload).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/live_event.h"

namespace cv {

struct StudioRoomState {
  std::optional<std::string> room_id;
  std::uint64_t frames = 0;
};

struct GiftStreakState {
  std::uint64_t frames = 0;
};

LiveEvents normalize_webcast_message(const Json& frame, StudioRoomState& room, GiftStreakState& streaks,
                                     std::uint64_t now_ms);

bool is_room_id(std::string_view text);

}  // namespace cv
