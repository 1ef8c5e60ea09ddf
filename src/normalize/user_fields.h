// How the acting user of a live message is described in events: identity
// texts, the user block, and the attribute block of roles and levels, which
// the room's memory keeps stable across messages that omit them.
#pragma once

#include <cstdint>
#include <string_view>

#include "normalize/message_fields.h"
#include "normalize/normalizer.h"

namespace cv::norm {

struct UserIdentity {
  std::string_view unique_id;
  std::string_view user_id;
  std::string_view nickname;
  std::string_view avatar_url;
};

struct UserAttributes {
  std::int64_t gifter_level = 0;
  std::int64_t fan_club_level = 0;
  std::int64_t subscriber_level = 0;
  bool is_subscriber = false;
  bool is_fan_club_member = false;
  bool is_moderator = false;
  bool is_follower = false;
};

UserIdentity user_identity(const Json& user);
std::string_view pick_avatar_url(const Json& list);

// Reads the user's badges and records, merges them with the room's memory
// and updates that memory. `anchor_flags` may be nullptr.
UserAttributes user_attributes(const Json& user, StudioRoomState& room, const Json* anchor_flags);
// Attributes for any user value: computed for an object, all zero otherwise.
UserAttributes attributes_for(const Json& user, StudioRoomState& room, const Json* anchor_flags);

// Appends the attribute block to `data`, which has none of its keys yet
// (every event starts from a fresh object).
void write_user_attributes(const UserAttributes& attributes, Json& data);
void write_user_block(Json& data, StudioRoomState& room, const Json& user, const Json* anchor_flags);

// "username", "uniqueId", "userId", "nickname", "profilePictureUrl".
void write_identity(const UserIdentity& identity, Json& data);
// {"uniqueId", "userId", "nickname", "profilePictureUrl"}.
Json identity_object(const UserIdentity& identity);

Json read_event_user(const Json& user);

}  // namespace cv::norm
