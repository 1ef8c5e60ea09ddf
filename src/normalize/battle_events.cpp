/*
 * Builds the events of a battle from payloads whose keys come in camelCase or snake_case, trying
 * the spellings in order. Two pieces of room state link the messages: remembered_battle lets a
 * repeated announcement be dropped, and battle_anchors keeps the anchor ids as the announcement
 * spelled them. The armies builder reads those anchors to name its entries, so the announcement
 * has to be handled first for the ids to line up. A finished status or the end of the punishment
 * phase clears the remembered battle, after which the same announcement would be emitted again.
 */
#include "normalize/battle_events.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/lenient_json.h"
#include "normalize/json_build.h"
#include "normalize/live_event_names.h"
#include "normalize/map_pairs.h"
#include "normalize/number_text.h"
#include "normalize/user_fields.h"

namespace cv::norm {
namespace {

std::string_view battle_id_of(const Json& payload) { return get_any_key(payload, {"battleId", "battle_id"}); }
std::int64_t user_id_of(const Json& user) { return first_present_key(user, {"userId", "user_id"}); }
// Compared with the status in build_armies_event, whether that came from the trigger reason or
// from battleStatus.
constexpr std::int64_t kBattleFinished = 2;
// Battle events leave the normaliser with room for one more member: the
// connector adds the host's name to each of them.
constexpr std::size_t kHostNameMember = 1;

// {"urlList": [url]}
Json url_list_object(std::string_view url) {
  Json urls = array_with_capacity(1);
  urls.push_back(url);
  Json out = object_with_capacity(1);
  put(out, "urlList") = std::move(urls);
  return out;
}

// Compares exact text, so two spellings of one number are kept as two entries; resolve_anchor has
// to cope with that.
void add_unique(std::vector<std::string>& list, std::string_view text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.emplace_back(text);
}

// Two ids name the same battle or anchor when their texts match or both are
// whole numbers of equal value, compared digit by digit.
bool same_id(std::string_view a, std::string_view b) {
  if (a == b) return true;
  auto x = positive_integer_digits(a);
  return x && x == positive_integer_digits(b);
}

// Builds the announcement's entry for one anchor and, as a side effect, adds the user's id to the
// anchors. The caller has already added the map key, so an anchor whose key and user id differ is
// known under both. Without a user object the entry is {"user": null} and no id is added.
Json anchor_member(const Json& value, std::vector<std::string>& anchors) {
  const Json& user = lenient::member_or_null(value, "user");
  Json member = object_with_capacity(1);
  if (!user.is_object()) {
    put(member, "user") = nullptr;
    return member;
  }
  UserIdentity identity = user_identity(user);
  std::string user_id(identity.user_id);
  if (user_id.empty()) {
    // A numeric id is turned into text, and 0 counts as no id.
    if (auto id = user_id_of(user); id != 0) user_id = std::to_string(id);
  }
  // The general identity reader comes first, and these alternative spellings fill only the fields
  // it left empty.
  if (identity.nickname.empty()) identity.nickname = get_any_key(user, {"nickName", "nick_name"});
  if (identity.unique_id.empty()) identity.unique_id = lenient::text(user, "display_id");
  if (identity.avatar_url.empty()) {
    const Json& list = lenient::member_or_null(lenient::member_or_null(user, "avatar_thumb"), "url_list");
    if (list.is_array()) identity.avatar_url = pick_avatar_url(list);
  }
  if (!user_id.empty()) add_unique(anchors, user_id);
  Json out = object_with_capacity(4);
  put(out, "userId") = std::move(user_id);
  put(out, "uniqueId") = identity.unique_id;
  put(out, "nickname") = identity.nickname;
  put(out, "avatarThumb") = url_list_object(identity.avatar_url);
  put(member, "user") = std::move(out);
  return member;
}

// A repeat has the same action, the same battle id and no more anchors than were already
// announced. If one anchor was announced, a message with two passes and raises the remembered
// count to 2; a later one with one or two anchors is then dropped. A message without a battle id
// is never a repeat.
bool is_repeat(const StudioRoomState& room, std::string_view battle_id, std::int64_t action, std::size_t count) {
  const auto& last = room.remembered_battle;
  return last && !battle_id.empty() && last->action == action && same_id(last->battle_id, battle_id) &&
         count <= last->anchor_count;
}

std::string decimal_key(const Json& object, Keys keys) { return std::to_string(first_present_key(object, keys)); }

// The first present, non-null member among `keys` when it is an array.
const Json* array_member(const Json& object, Keys keys) {
  // The choice of key comes before the type check: a non-null value that is no array under an
  // earlier key hides an array under a later one.
  const Json* list = lenient::first_non_null(object, keys);
  return list && list->is_array() ? list : nullptr;
}

// {"userId", "userIdStr"} of a team or army member.
void write_member_ids(const Json& user, Json& out) {
  std::string id = std::to_string(user_id_of(user));
  std::string_view id_str = get_any_key(user, {"userIdStr", "user_id_str"});
  // Must be built before the id is moved out on the next line, because it may need a copy of it. A
  // user with id 42 and no text form gets "42" in both members.
  Json id_text = id_str.empty() ? Json(id) : Json(id_str);
  put(out, "userId") = std::move(id);
  put(out, "userIdStr") = std::move(id_text);
}

// Team ids and scores go out as decimal text, while army_user writes its scores as numbers.
// teamUsers and userArmies are written even when the team lacks them, as an empty array and an
// object with an empty anchor id.
Json team_entry(const Json& team) {
  Json out = object_with_capacity(4);
  put(out, "teamId") = decimal_key(team, {"teamId", "team_id"});
  put(out, "teamTotalScore") = decimal_key(team, {"teamTotalScore", "team_total_score"});
  Json users = Json::array();
  if (const Json* list = array_member(team, {"teamUserList", "teamUsersList", "team_user"})) {
    users.get_ref<Json::array_t&>().reserve(list->size());
    for (const Json& u : *list) {
      Json entry = object_with_capacity(2);
      write_member_ids(u, entry);
      users.push_back(std::move(entry));
    }
  }
  put(out, "teamUsers") = std::move(users);
  const Json* armies = lenient::first_non_null(team, {"userArmies", "user_armies"});
  Json& user_armies = put(out, "userArmies") = object_with_capacity(1);
  put(user_armies, "anchorIdStr") = armies ? get_any_key(*armies, {"anchorIdStr", "anchor_id_str"}) : "";
  return out;
}

Json army_user(const Json& u) {
  Json out = object_with_capacity(6);
  write_member_ids(u, out);
  put(out, "nickname") = lenient::text(u, "nickname");
  const Json* thumb = lenient::first_non_null(u, {"avatarThumb", "avatar_thumb"});
  put(out, "avatarThumb") = url_list_object(first_image_url(thumb));
  put(out, "score") = lenient::i64_or(u, "score", lenient::Int::Live);
  put(out, "diamondScore") = first_present_key(u, {"diamondScore", "diamond_score"});
  return out;
}

// The room's own spelling of an anchor id, so army entries line up with the
// battle announcement even when one side wrote the id as a number.
std::string resolve_anchor(const StudioRoomState& room, std::string anchor) {
  // An exact match is returned before numbers are compared, so an id the room already knows is
  // never rewritten.
  if (std::find(room.battle_anchors.begin(), room.battle_anchors.end(), anchor) != room.battle_anchors.end()) {
    return anchor;
  }
  auto digits = positive_integer_digits(anchor);
  if (!digits) return anchor;
  const std::string* match = nullptr;
  for (const std::string& known : room.battle_anchors) {
    if (positive_integer_digits(known) != digits) continue;
    // With two known ids of the same value there is no way to pick one, so the id stays as the
    // message wrote it. Only a single numeric match replaces it with the room's spelling; text
    // that is no whole number is returned as it is.
    if (match) return anchor;  // ambiguous
    match = &known;
  }
  return match ? *match : anchor;
}

}  // namespace

// Copies the settings and adds a camelCase key only when that key is absent, so an existing value,
// even null, is kept. The snake_case keys remain beside the new ones. A missing record or one that
// is no object gives nothing, and the callers then leave the key out.
std::optional<Json> read_battle_settings(const Json& payload) {
  const Json* settings = lenient::first_non_null(payload, {"battleSettings", "battle_settings", "battleSetting"});
  if (!settings || !settings->is_object()) return std::nullopt;
  Json out = *settings;
  static constexpr std::pair<const char*, const char*> kTwins[] = {{"battleId", "battle_id"},
                                                                   {"startTimeMs", "start_time_ms"},
                                                                   {"endTimeMs", "end_time_ms"},
                                                                   {"extraDurationSecond", "extra_duration_second"}};
  for (const auto& [camel, snake] : kTwins) {
    if (out.contains(camel)) continue;
    // The twin is read from the original settings and not from the copy, so adding members to the
    // copy cannot disturb what is being read.
    if (const Json* twin = lenient::member(*settings, snake)) out[camel] = *twin;
  }
  return out;
}

// The anchor entries are built before the repeat check because the check needs their number. A
// dropped repeat leaves the room state as it was; an accepted announcement overwrites it.
void build_battle_event(MessageContext& m) {
  const Json& p = m.payload;
  MapPairs pairs = key_value_pairs(lenient::member_or_null(p, "anchorsInfoList"));
  // The list form is preferred, and the map forms are read only when it gives no pairs.
  if (pairs.empty()) pairs = collect_map_pairs(p, {"anchorInfoMap"}, "anchors_info");

  std::vector<std::string> anchors;
  Json anchor_info = object_with_capacity(pairs.size());
  for (MapPair& pair : pairs) {
    add_unique(anchors, pair.key);
    slot(anchor_info, pair.key) = anchor_member(*pair.value, anchors);
  }

  const std::string_view battle_id = battle_id_of(p);
  const std::int64_t action = lenient::i64_or(p, "action", lenient::Int::Live);
  const std::size_t count = anchor_info.size();
  if (is_repeat(m.room, battle_id, action, count)) return;
  m.room.remembered_battle = RememberedBattle{std::string(battle_id), action, count};
  // An announcement that names no anchors keeps the earlier ids, so army messages can still be
  // matched against them.
  if (!anchors.empty()) m.room.battle_anchors = std::move(anchors);

  Json data = object_with_capacity(4 + kHostNameMember);
  put(data, "battleId") = battle_id;
  put(data, "action") = action;
  put(data, "anchorInfo") = std::move(anchor_info);
  // The key is "battleSetting" here but "battleSettings" in the armies event; consumers see two
  // different names for the same record.
  if (auto settings = read_battle_settings(p)) put(data, "battleSetting") = std::move(*settings);
  m.emit(live_event_name::kLinkMicBattle, std::move(data));
}

// Sends team scores and per-anchor armies in one event. Nothing is suppressed as a repeat here:
// each message leads to an event, with empty containers where it has no teams or armies.
void build_armies_event(MessageContext& m) {
  const Json& p = m.payload;
  Json teams = Json::array();
  if (const Json* team_list = array_member(p, {"teamArmiesList", "team_armies"})) {
    teams.get_ref<Json::array_t&>().reserve(team_list->size());
    for (const Json& team : *team_list) teams.push_back(team_entry(team));
  }

  MapPairs armies = collect_map_pairs(p, {"armiesMap", "battleItemsMap"}, "armies");
  Json items = object_with_capacity(armies.size());
  for (MapPair& pair : armies) {
    std::string_view own = get_any_key(*pair.value, {"anchorIdStr", "anchor_id_str"});
    // The id inside the entry goes before the map key. The resolved id serves both as the key in
    // battleItems and as anchorIdStr, so the two agree.
    std::string anchor = resolve_anchor(m.room, own.empty() ? std::move(pair.key) : std::string(own));
    Json army = Json::array();
    if (const Json* users = array_member(*pair.value, {"userArmiesList", "userArmyList", "user_armies"})) {
      army.get_ref<Json::array_t&>().reserve(users->size());
      for (const Json& u : *users) army.push_back(army_user(u));
    }
    Json entry = object_with_capacity(3);
    put(entry, "hostScore") = first_present_key(*pair.value, {"hostscore", "hostScore", "host_score"});
    put(entry, "anchorIdStr") = anchor;
    put(entry, "userArmy") = std::move(army);
    slot(items, anchor) = std::move(entry);
  }

  std::int64_t status = 0;
  // A non-null trigger reason decides the status even when it is 0; battleStatus is read only when
  // there is none.
  if (lenient::first_non_null(p, {"triggerReason", "trigger_reason"})) {
    status = first_present_key(p, {"triggerReason", "trigger_reason"});
  } else {
    status = lenient::i64_or(p, "battleStatus", lenient::Int::Live);
  }
  // Forgetting the battle allows a later announcement with the same id and action to be emitted.
  // battle_anchors stays, so late army messages still resolve their ids.
  if (status == kBattleFinished) m.room.remembered_battle.reset();

  Json data = object_with_capacity(5 + kHostNameMember);
  put(data, "battleId") = battle_id_of(p);
  put(data, "battleStatus") = status;
  put(data, "teamArmies") = std::move(teams);
  put(data, "battleItems") = std::move(items);
  if (auto settings = read_battle_settings(p)) put(data, "battleSettings") = std::move(*settings);
  m.emit(live_event_name::kLinkMicArmies, std::move(data));
}

void build_punish_finish_event(MessageContext& m) {
  // Clears the memory as a finished status does, for the case where no army message with that
  // status was seen. The event itself carries no data.
  m.room.remembered_battle.reset();
  m.emit(live_event_name::kLinkMicBattlePunishFinish, object_with_capacity(kHostNameMember));
}

}  // namespace cv::norm
