// The connector's view of the live-message normaliser: it owns the
// normaliser's room and gift-streak state and hands it one frame at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "common/json.h"
#include "common/live_event.h"

namespace cv {

class FrameNormalizer {
 public:
  virtual ~FrameNormalizer() = default;
  virtual LiveEvents normalize(const Json& frame, std::uint64_t now_ms) = 0;
  // Forgets the room (a fresh room state); the gift streaks stay.
  virtual void reset_room() = 0;
};

// The normaliser of live messages, with fresh state.
std::unique_ptr<FrameNormalizer> make_webcast_normalizer();

// At least ten ASCII digits, not all of them "0".
bool studio_room_id_valid(std::string_view text);

}  // namespace cv
