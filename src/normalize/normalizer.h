// Turns one decoded studio message (a page frame) into the live events the
// rest of the service consumes. Pure: the result depends only on the frame,
// the two state records the caller owns and the time passed in.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "common/live_event.h"
#include "normalize/seen_set.h"
#include "normalize/text_hash.h"

namespace cv {

// Highest levels seen for one user in the current room.
struct UserLevels {
  std::int64_t fan_club = 0;
  std::int64_t subscriber = 0;
  std::int64_t gifter = 0;
};

// The last battle announcement passed on, to drop its re-deliveries.
struct RememberedBattle {
  std::string battle_id;
  std::int64_t action = 0;
  std::uint64_t anchor_count = 0;
};

// What the normaliser remembers about the current room; replaced by a fresh
// record whenever the room changes or the stream ends.
struct StudioRoomState {
  static constexpr std::size_t kMaxLevelKeys = 5000;

  BoundedSeenSet subscribers;
  BoundedSeenSet moderators;
  BoundedSeenSet fan_club_members;
  std::deque<std::string> level_key_order;
  std::vector<std::string> battle_anchors;
  std::optional<std::string> room_id;
  std::optional<RememberedBattle> remembered_battle;
  std::unordered_map<std::string, UserLevels, TextHash, std::equal_to<>> level_memory;
};

struct GiftStreak {
  std::int64_t count = 0;
  std::uint64_t group = 0;
  std::uint64_t time_ms = 0;
};

// Open gift streaks and recently seen gift ticks; lives as long as the
// connector and is never reset.
struct GiftStreakState {
  std::unordered_map<std::string, GiftStreak, TextHash, std::equal_to<>> streaks;
  std::unordered_map<std::string, std::uint64_t, TextHash, std::equal_to<>> recent_keys;
  std::uint64_t last_prune_ms = 0;
};

LiveEvents normalize_webcast_message(const Json& frame, StudioRoomState& room, GiftStreakState& streaks,
                                     std::uint64_t now_ms);

// At least ten ASCII digits, not all of them "0".
bool is_room_id(std::string_view text);

}  // namespace cv
