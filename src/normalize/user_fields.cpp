/*
 * Turns a raw user record into an identity, a set of roles and levels, and the JSON forms that
 * events carry. Attributes are first gathered from everything the current message says, then
 * merged with the room's memory, so a role or level seen earlier still shows when a later message
 * omits it. That merge also writes to the room state, so asking for attributes has a lasting
 * effect, while the identity functions leave it alone. Identities hold views into the user record
 * and must not outlive it.
 */
#include "normalize/user_fields.h"

#include <algorithm>
#include <string>

#include "common/lenient_json.h"
#include "common/text.h"
#include "common/unicode_case.h"
#include "normalize/json_build.h"
#include "normalize/number_text.h"
#include "normalize/unicode_text.h"

namespace cv::norm {
namespace {

std::string_view handle_of(const Json& user) { return get_any_key(user, {"displayId", "uniqueId", "unique_id"}); }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Badge levels arrive as decimal texts; anything else counts as no level.
std::int64_t badge_level(const Json& badge) {
  const Json& extra = lenient::member_or_null(badge, "privilegeLogExtra");
  const Json* level = lenient::member(extra, "level");
  if (!level || !level->is_string()) return 0;
  return parse_i64(trim_white_space(level->get_ref<const std::string&>())).value_or(0);
}

// Several sources can report the same level; keeping the highest makes the order in which they are
// read irrelevant.
void raise(std::int64_t& level, std::int64_t seen) { level = std::max(level, seen); }

// Each badge's `sceneType` selects the attribute it affects, and other types are skipped. Flags
// are only switched on here, so one badge cannot undo another.
void read_badges(const Json& user, UserAttributes& a) {
  const Json* badges = lenient::member(user, "badgeListList");
  if (!badges || !badges->is_array()) return;
  for (const Json& badge : *badges) {
    const std::int64_t level = badge_level(badge);
    switch (lenient::i64_or(badge, "sceneType", lenient::Int::Live)) {
      case 1:
        a.is_moderator = true;
        break;
      // Both types feed the same attribute: a type 4 badge at level 3 and a type 7 badge at level
      // 5 give a subscriber of level 5.
      case 4:
      case 7:
        a.is_subscriber = true;
        raise(a.subscriber_level, level);
        break;
      case 8:
        // Gifters have a level but no role flag, so nothing else is set.
        raise(a.gifter_level, level);
        break;
      case 10:
        a.is_fan_club_member = true;
        raise(a.fan_club_level, level);
        break;
      default:
        break;
    }
  }
}

// A positive level implies membership; zero or less leaves both the flag and the level as they
// were.
void read_fan_club_level(const Json& record, std::string_view key, UserAttributes& a) {
  const std::int64_t level = lenient::i64_or(record, key, lenient::Int::Live);
  if (level > 0) {
    a.is_fan_club_member = true;
    raise(a.fan_club_level, level);
  }
}

// Adds what the record's other fields say to what the badges gave. Flags are only set and the
// levels only raised, so a false or missing field never cancels an earlier finding.
void read_records(const Json& user, const Json* anchor_flags, UserAttributes& a) {
  const Json& fans_club = lenient::member_or_null(user, "fansClub");
  const Json& club_data = lenient::member_or_null(fans_club, "data");
  read_fan_club_level(club_data, "level", a);
  // Membership can be reported without a level, in which case the flag is set and the level stays
  // as it is.
  if (lenient::i64_or(club_data, "userFansClubStatus", lenient::Int::Live) > 0) a.is_fan_club_member = true;
  const Json& prefer = lenient::member_or_null(fans_club, "preferData");
  if (prefer.is_object()) {
    for (const Json& entry : prefer) read_fan_club_level(entry, "level", a);
  }
  read_fan_club_level(lenient::member_or_null(user, "fansClubInfo"), "fansLevel", a);
  raise(a.gifter_level, lenient::i64_or(lenient::member_or_null(user, "payGrade"), "level", lenient::Int::Live));

  const Json& subscribe = lenient::member_or_null(user, "subscribeInfo");
  if (lenient::flag(user, "isSubscribe") || lenient::flag(subscribe, "isSubscribe") ||
      lenient::flag(subscribe, "isSubscribedToAnchor")) {
    a.is_subscriber = true;
  }
  const Json& attr = lenient::member_or_null(user, "userAttr");
  if (lenient::flag(attr, "isAdmin") || lenient::flag(attr, "isSuperAdmin")) a.is_moderator = true;
  // Either the plain flag or a follow status of at least 1 is enough. Unlike the other roles,
  // following is not remembered by the room, so it reflects this message alone.
  if (lenient::flag(user, "isFollower") ||
      lenient::i64_or(lenient::member_or_null(user, "followInfo"), "followStatus", lenient::Int::Live) >= 1) {
    a.is_follower = true;
  }
  // Optional flags kept outside the user record; a null pointer means the caller has none.
  if (anchor_flags) {
    if (lenient::flag(*anchor_flags, "isSubscriberOfAnchor")) a.is_subscriber = true;
    if (lenient::flag(*anchor_flags, "isModeratorOfAnchor")) a.is_moderator = true;
    if (lenient::flag(*anchor_flags, "isFollowerOfAnchor")) a.is_follower = true;
  }
}

bool is_handle_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// Users are remembered by id when they have one, else by their handle
// folded to lower case, and only when the handle is plain ASCII. Writes the
// room memory's key, "id:<id>" or "handle:<handle>", into `key`; false when
// the user has no usable key.
bool user_key(const Json& user, std::string& key) {
  // The caller reuses one buffer for all users, so the previous key has to go first.
  key.clear();
  auto id = trim_white_space(lenient::text(user, "id"));
  // An id of "0" counts as no id; otherwise all such users would share one memory entry.
  if (!id.empty() && id != "0") {
    key.append("id:").append(id);
    return true;
  }
  auto handle = trim_white_space(handle_of(user));
  while (!handle.empty() && handle.front() == '@') handle.remove_prefix(1);
  // For example " @@Ann_1 " is trimmed, loses its leading "@" signs and is folded, giving the key
  // "handle:ann_1".
  std::string lowered = lower_unicode(handle);
  if (lowered.empty() || lowered == "0" || !std::all_of(lowered.begin(), lowered.end(), is_handle_char)) {
    return false;
  }
  key.append("handle:").append(lowered);
  return true;
}

// The user's text without its kind, as the role sets remember it.
std::string_view key_text(std::string_view memory_key) { return memory_key.substr(memory_key.find(':') + 1); }

// Merges both ways: the message's levels are raised to the remembered ones, and the result is
// stored back. With a remembered fan club level of 5, a message saying 3 yields 5. The levels must
// already be zero or above, because the test below recognises "no level" by zero.
void apply_level_memory(std::string_view memory_key, StudioRoomState& room, UserAttributes& a) {
  auto it = room.level_memory.find(memory_key);
  if (it != room.level_memory.end()) {
    raise(a.fan_club_level, it->second.fan_club);
    raise(a.subscriber_level, it->second.subscriber);
    raise(a.gifter_level, it->second.gifter);
  }
  // Users without a level are not stored, so they do not push out those who have one. A remembered
  // user never leaves here, since the merge has just made a level non-zero.
  if (a.fan_club_level == 0 && a.subscriber_level == 0 && a.gifter_level == 0) return;
  const UserLevels levels{a.fan_club_level, a.subscriber_level, a.gifter_level};
  if (it != room.level_memory.end()) {
    // Updating keeps the key's place in the order queue, so eviction goes by first appearance, not
    // by last use.
    it->second = levels;
    return;
  }
  room.level_memory.emplace(memory_key, levels);
  // Map and queue must change together: each stored key is queued exactly once, which lets the
  // 5001st key evict the oldest one.
  room.level_key_order.emplace_back(memory_key);
  if (room.level_memory.size() > StudioRoomState::kMaxLevelKeys) {
    // Erase before popping, because the key being erased is the queue's own front element.
    room.level_memory.erase(room.level_key_order.front());
    room.level_key_order.pop_front();
  }
}

// Works in both directions: a role seen now is recorded, and a role recorded earlier is restored.
// A role therefore lasts until its key is evicted or the room state is replaced.
void apply_role_memory(BoundedSeenSet& seen, std::string_view key, bool& flag) {
  if (flag) {
    seen.insert(key);
  } else if (seen.contains(key)) {
    flag = true;
  }
}

}  // namespace

// Returns a view into `list`, or an empty one when it is not an array or holds no text. Format
// outranks position: a 100x100 webp is chosen over a 100x100 jpeg listed before it.
std::string_view pick_avatar_url(const Json& list) {
  if (!list.is_array()) return {};
  const auto texts = [&](auto&& accept) -> std::string_view {
    for (const Json& v : list) {
      if (v.is_string() && accept(std::string_view(v.get_ref<const std::string&>()))) {
        return v.get_ref<const std::string&>();
      }
    }
    return {};
  };
  // Prefer the 100x100 rendition (webp, then jpeg), then any unshrunk one.
  for (auto format : {".webp", ".jpeg"}) {
    auto url = texts([&](std::string_view u) { return contains(u, "100x100") && contains(u, format); });
    if (!url.empty()) return url;
  }
  auto url = texts([](std::string_view u) { return !contains(u, "shrink"); });
  if (!url.empty()) return url;
  // Last resort: the first text in the list, even a shrunk one.
  return texts([](std::string_view) { return true; });
}

UserIdentity user_identity(const Json& user) {
  UserIdentity identity;
  if (!user.is_object()) return identity;
  identity.unique_id = handle_of(user);
  identity.user_id = lenient::text(user, "id");
  identity.nickname = lenient::text(user, "nickname");
  const Json& thumb = lenient::member_or_null(user, "avatarThumb");
  const Json* list = lenient::member(thumb, "urlListList");
  // The second spelling is tried only if the first lookup finds nothing; a first list that yields
  // no URL does not lead to the other.
  if (!list) list = lenient::member(thumb, "urlList");
  if (list) identity.avatar_url = pick_avatar_url(*list);
  return identity;
}

UserAttributes user_attributes(const Json& user, StudioRoomState& room, const Json* anchor_flags) {
  UserAttributes a;
  read_badges(user, a);
  read_records(user, anchor_flags, a);
  // Negative levels from the message are cut to zero before they can reach the room memory, which
  // relies on this.
  a.gifter_level = std::max<std::int64_t>(a.gifter_level, 0);
  a.fan_club_level = std::max<std::int64_t>(a.fan_club_level, 0);
  a.subscriber_level = std::max<std::int64_t>(a.subscriber_level, 0);

  // Built anew for every message; kept so that known users cost no allocation.
  thread_local std::string memory_key;
  // Without a usable key the user cannot be recognised later, so the result rests on this message
  // alone and nothing is stored.
  if (!user_key(user, memory_key)) return a;
  apply_level_memory(memory_key, room, a);
  const std::string_view text = key_text(memory_key);
  apply_role_memory(room.subscribers, text, a.is_subscriber);
  apply_role_memory(room.moderators, text, a.is_moderator);
  apply_role_memory(room.fan_club_members, text, a.is_fan_club_member);
  return a;
}

// Anything but an object yields default attributes and leaves the room memory untouched.
UserAttributes attributes_for(const Json& user, StudioRoomState& room, const Json* anchor_flags) {
  return user.is_object() ? user_attributes(user, room, anchor_flags) : UserAttributes{};
}

void write_user_attributes(const UserAttributes& a, Json& data) {
  if (!data.is_object()) return;
  put(data, "isSubscriber") = a.is_subscriber;
  put(data, "isFanClubMember") = a.is_fan_club_member;
  put(data, "isModerator") = a.is_moderator;
  put(data, "isFollower") = a.is_follower;
  put(data, "gifterLevel") = a.gifter_level;
  put(data, "fanClubLevel") = a.fan_club_level;
  // The team member level is the fan club level under a second name.
  put(data, "teamMemberLevel") = a.fan_club_level;
  put(data, "subscriberLevel") = a.subscriber_level;
}

void write_user_block(Json& data, StudioRoomState& room, const Json& user, const Json* anchor_flags) {
  // Checked before the attributes are worked out, so a call that cannot write anything does not
  // alter the room memory either.
  if (!data.is_object()) return;
  write_user_attributes(attributes_for(user, room, anchor_flags), data);
}

void write_identity(const UserIdentity& identity, Json& data) {
  put(data, "username") = identity.unique_id;
  put(data, "uniqueId") = identity.unique_id;
  put(data, "userId") = identity.user_id;
  put(data, "nickname") = identity.nickname;
  put(data, "profilePictureUrl") = identity.avatar_url;
}

Json identity_object(const UserIdentity& identity) {
  Json out = object_with_capacity(4);
  put(out, "uniqueId") = identity.unique_id;
  put(out, "userId") = identity.user_id;
  put(out, "nickname") = identity.nickname;
  put(out, "profilePictureUrl") = identity.avatar_url;
  return out;
}

// Builds the fuller user object for events, or null when the input is not an object. It reports
// the record as it arrived, without remembered roles or levels.
Json read_event_user(const Json& user) {
  if (!user.is_object()) return nullptr;
  const UserIdentity identity = user_identity(user);
  Json out = object_with_capacity(16);
  put(out, "uniqueId") = identity.unique_id;
  // An id of "0" is blanked here, whereas identity_object and write_identity pass it on unchanged.
  put(out, "userId") = identity.user_id == "0" ? std::string_view() : identity.user_id;
  put(out, "nickname") = identity.nickname;
  put(out, "profilePictureUrl") = identity.avatar_url;
  Json avatar = array_with_capacity(1);
  // The list gets its one element even when no avatar was found; the URL is then empty.
  avatar.push_back(identity.avatar_url);
  Json& picture = put(out, "profilePicture") = object_with_capacity(1);
  put(picture, "url") = avatar;
  Json& thumb = put(out, "avatarThumb") = object_with_capacity(1);
  put(thumb, "urlList") = std::move(avatar);
  put(out, "isSubscribe") = lenient::flag(user, "isSubscribe");
  for (auto key : {"badgeListList", "followInfo", "fansClub", "fansClubInfo", "payGrade", "subscribeInfo",
                   "userAttr", "enigmaInfo"}) {
    // These records are copied whole under their own names, and absent ones are left out instead
    // of being written as null.
    if (const Json* v = lenient::member(user, key)) put(out, key) = *v;
  }
  // `badgeList` can be filled from either spelling, so a record with only `badgeListList` carries
  // its badges under both names.
  if (const Json* badges = first_member(user, {"badgeList", "badgeListList"})) put(out, "badgeList") = *badges;
  return out;
}

}  // namespace cv::norm
