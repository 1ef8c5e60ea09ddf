/*
 * Turns one decoded live message at a time into viewer events, reading the payload, user and room
 * from the MessageContext and handing finished JSON objects to m.emit. A builder typically
 * extracts the sender's identity, puts message fields into a pre-sized object, adds a user block
 * and emits under a name from live_event_name. Some messages yield nothing, while a chat message
 * yields one chat event followed by an emote event for each emote entry. Fields are read
 * leniently, so absent or oddly typed input mostly becomes a default or null instead of an error.
 * The one place that writes room state is the stream end handler, which resets it.
 */
#include "normalize/audience_events.h"

#include "common/lenient_json.h"
#include "common/text.h"
#include "normalize/json_build.h"
#include "normalize/live_event_names.h"
#include "normalize/number_text.h"
#include "normalize/user_fields.h"

namespace cv::norm {
namespace {

constexpr std::int64_t kTopGifterMetric = 5;

// Returns a reference into the user, or to one shared empty array, so the user must outlive the
// result. The value found is not checked to be an array; callers that iterate have to do that
// themselves, as scene_types does.
const Json& collect_badges(const Json& user) {
  static const Json kEmpty = Json::array();
  const Json* badges = first_member(user, {"badgeListList", "badgeList", "badges"});
  return badges ? *badges : kEmpty;
}

// Keeps one number per badge in badge order, so index i here belongs to index i of the badges
// array sent beside it.
Json scene_types(const Json& badges) {
  if (!badges.is_array()) return Json::array();
  Json out = array_with_capacity(badges.size());
  for (const Json& badge : badges) out.push_back(lenient::i64_or(badge, "sceneType", lenient::Int::Live));
  return out;
}

// Takes the first metric of the wanted type whose value is above zero. A matching metric with zero
// or less does not end the search: with values 0 and then 3, both of type 5, the result is 3. Null
// means that no positive value was found.
Json top_gifter_rank(const Json& payload) {
  const Json& common = lenient::member_or_null(payload, "publicAreaMessageCommon");
  const Json& metrics = lenient::member_or_null(lenient::member_or_null(common, "portraitInfo"), "userMetricsList");
  if (metrics.is_array()) {
    for (const Json& metric : metrics) {
      if (lenient::i64_or(metric, "type", lenient::Int::Live) != kTopGifterMetric) continue;
      if (auto value = lenient::i64_or(metric, "metricsValue", lenient::Int::Live); value > 0) return value;
    }
  }
  return nullptr;
}

// One entry of a chat's "emotes"; nothing for entries with neither id nor image.
Json parse_emote(const Json& entry) {
  // The emote's own fields sit either in a nested "emote" object or directly in the entry. The
  // position is read from the entry in both cases.
  const Json* inner = lenient::member(entry, "emote");
  const Json& em = inner ? *inner : entry;
  auto id = lenient::text(em, "emoteId");
  auto image = first_image_url(lenient::member(em, "image"));
  if (id.empty() && image.empty()) return nullptr;
  Json out = object_with_capacity(3);
  put(out, "emoteId") = opt_str_to_json(id);
  put(out, "emoteImageUrl") = opt_str_to_json(image);
  const Json* index = lenient::member(entry, "index");
  const bool readable = index && (index->is_number() || index->is_string());
  // An index that is missing or neither number nor string becomes -1 and goes out as null. One of
  // the right type that cannot be converted counts as 0. So index 7 gives 7, index -3 gives null
  // and an object gives null.
  const std::int64_t place = readable ? lenient::to_i64(index, lenient::Int::Live).value_or(0) : -1;
  put(out, "placeInComment") = place >= 0 ? Json(place) : Json();
  return out;
}

// Builds the "emote" member for both kinds of emote event. The chat entry is a pointer because
// only chat messages have one to fall back on; the emote chat builder passes null. Unlike
// parse_emote, this keeps an empty id or image as empty text and does not reject the entry.
Json emote_object(const Json& em, const Json* chat_entry, const Json& payload) {
  Json out = object_with_capacity(6);
  put(out, "emoteId") = lenient::text(em, "emoteId");
  put(out, "imageUrl") = first_image_url(lenient::member(em, "image"));
  auto package = get_any_key(em, {"packageId", "package_id"});
  // The package id on the emote itself wins, and the message's own is used only when the emote has
  // none.
  if (package.empty()) package = get_any_key(payload, {"packageId", "package_id"});
  put(out, "packageId") = opt_str_to_json(package);
  for (auto key : {"emoteScene", "emoteType", "emotePrivateType"}) {
    // Without a chat entry the three keys are still written, as null, so both kinds of emote event
    // have the same shape. With one, a non-null value on the emote goes before the value on the
    // entry around it.
    if (!chat_entry) {
      put(out, key) = nullptr;
    } else if (const Json* own = lenient::first_non_null(em, {key})) {
      put(out, key) = *own;
    } else {
      put(out, key) = lenient::member_or_null(*chat_entry, key);
    }
  }
  return out;
}

// The keys of an "emote" event up to "emoteCount".
Json write_emote_fields(const UserIdentity& identity, Json emote, std::int64_t msg_id, std::size_t index,
                        std::size_t count) {
  // The capacity leaves room for what the callers append afterwards: the user attributes and, for
  // chat, fromChat.
  Json data = object_with_capacity(19);
  write_identity(identity, data);
  put(data, "emote") = std::move(emote);
  put(data, "msgId") = msg_id_value(msg_id);
  put(data, "emoteIndex") = index;
  put(data, "emoteCount") = count;
  return data;
}

void write_social_counts(MessageContext& m, bool follow, Json& data) {
  if (follow) {
    put(data, "followCount") = lenient::i64_or(m.payload, "followCount", lenient::Int::Live);
    if (auto target = lenient::text(m.payload, "shareTarget"); !target.empty()) put(data, "shareTarget") = target;
  } else {
    put(data, "shareCount") = lenient::i64_or(m.payload, "shareCount", lenient::Int::Live);
  }
}

// Produces one entry per rank in the order received, including ranks without coins. The caller has
// already checked that ranks is an array.
Json top_viewers(const Json& ranks) {
  Json out = array_with_capacity(ranks.size());
  for (const Json& rank : ranks) {
    std::int64_t coins = 0;
    if (const Json* v = first_member(rank, {"coinCount", "score"})) {
      // An exact integer conversion is tried first, then text is parsed as a number. A value that
      // fails both, or a missing one, counts as 0, so the viewer stays in the list.
      if (auto exact = lenient::to_i64(v, lenient::Int::Exact)) {
        coins = *exact;
      } else if (v->is_string()) {
        coins = parse_i64(v->get_ref<const std::string&>()).value_or(0);
      }
    }
    Json entry = object_with_capacity(2);
    put(entry, "user") = identity_object(user_identity(lenient::member_or_null(rank, "user")));
    put(entry, "coinCount") = coins;
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

// Emits the chat event first and then one emote event per raw list entry. The two views can differ
// in length: with three entries, one of which has neither id nor image, the chat event's "emotes"
// holds two, yet three emote events follow with emoteIndex 0 to 2 and emoteCount 3.
void build_chat_events(MessageContext& m) {
  const Json& user = m.user;
  const UserIdentity identity = user_identity(user);
  const UserAttributes a = attributes_for(user, m.room, m.identity_flags);
  const Json& badges = collect_badges(user);
  const Json* emotes = lenient::member(m.payload, "emotesList");
  // A value that is not an array is treated as absent, which lets the size and index accesses
  // below rely on an array.
  if (emotes && !emotes->is_array()) emotes = nullptr;

  Json data = object_with_capacity(25);
  put(data, "username") = identity.unique_id;
  put(data, "uniqueId") = identity.unique_id;
  put(data, "userId") = identity.user_id;
  put(data, "secUid") = lenient::text(user, "secUid");
  put(data, "nickname") = identity.nickname;
  const std::string_view comment = lenient::text(m.payload, "content");
  // The text goes out under both "comment" and "message". The unique id, the fan club level and
  // the badges are likewise written under two keys each, so a change to one must be made to its
  // twin.
  put(data, "comment") = comment;
  put(data, "message") = comment;
  put(data, "profilePictureUrl") = identity.avatar_url;
  put(data, "isModerator") = a.is_moderator;
  put(data, "isSubscriber") = a.is_subscriber;
  put(data, "isFanClubMember") = a.is_fan_club_member;
  put(data, "isGifter") = a.gifter_level > 0;
  put(data, "topGifterRank") = top_gifter_rank(m.payload);
  put(data, "gifterLevel") = a.gifter_level;
  put(data, "teamMemberLevel") = a.fan_club_level;
  put(data, "fanClubLevel") = a.fan_club_level;
  put(data, "subscriberLevel") = a.subscriber_level;
  put(data, "followRole") =
      lenient::i64_or(lenient::member_or_null(user, "followInfo"), "followStatus", lenient::Int::Live);
  put(data, "isFollower") = a.is_follower;
  put(data, "badges") = badges;
  put(data, "userBadges") = badges;
  // Badges may be of another type here; scene_types then gives an empty array while "badges"
  // passes the value on as it came.
  put(data, "userSceneTypes") = scene_types(badges);
  put(data, "msgId") = msg_id_value(m.msg_id);
  Json parsed = array_with_capacity(emotes ? emotes->size() : 0);
  if (emotes) {
    for (const Json& entry : *emotes) {
      // Entries rejected by parse_emote are left out, not sent as null, so a position in this
      // array is not a position in emotesList.
      if (Json emote = parse_emote(entry); !emote.is_null()) parsed.push_back(std::move(emote));
    }
  }
  put(data, "emotes") = std::move(parsed);
  m.emit(live_event_name::kChat, std::move(data));

  // Messages without an emote list end here, after their chat event has gone out.
  if (!emotes) return;
  for (std::size_t i = 0; i < emotes->size(); ++i) {
    const Json& entry = (*emotes)[i];
    Json emote = emote_object(lenient::member_or_null(entry, "emote"), &entry, m.payload);
    Json event = write_emote_fields(identity, std::move(emote), m.msg_id, i, emotes->size());
    put(event, "fromChat") = true;
    write_user_attributes(a, event);
    m.emit(live_event_name::kEmote, std::move(event));
  }
}

// Emits only emote events, one per list entry, and no chat event. The list under "emoteList" or
// "EmoteList" is preferred; "emotesList" is tried when that one is absent or empty. If neither has
// entries, nothing is emitted.
void build_emote_chat_events(MessageContext& m) {
  const Json* list = json_list_get(m.payload, "emoteList", "EmoteList");
  if (!list || list->empty()) {
    list = lenient::member(m.payload, "emotesList");
    if (list && !list->is_array()) list = nullptr;
  }
  if (!list || list->empty()) return;
  const UserIdentity identity = user_identity(m.user);
  const UserAttributes a = attributes_for(m.user, m.room, m.identity_flags);
  for (std::size_t i = 0; i < list->size(); ++i) {
    const Json& entry = (*list)[i];
    const Json* inner = lenient::member(entry, "emote");
    // The null argument marks that there is no chat entry, so emoteScene, emoteType and
    // emotePrivateType come out null even when the emote carries them.
    Json emote = emote_object(inner ? *inner : entry, nullptr, m.payload);
    Json event = write_emote_fields(identity, std::move(emote), m.msg_id, i, list->size());
    write_user_attributes(a, event);
    m.emit(live_event_name::kEmote, std::move(event));
  }
}

void build_like_event(MessageContext& m) {
  Json data = object_with_capacity(15);
  write_identity(user_identity(m.user), data);
  // likeCount comes from the message's "count" and totalLikes from its "total"; nothing is added
  // up here, and no earlier like message is remembered.
  put(data, "likeCount") = lenient::i64_or(m.payload, "count", lenient::Int::Live);
  put(data, "totalLikes") = lenient::i64_or(m.payload, "total", lenient::Int::Live);
  write_user_block(data, m.room, m.user, nullptr);
  m.emit(live_event_name::kLike, std::move(data));
}

// Decides between follow and share from the display text and, only if that is empty, from the
// action number. A text with neither word ends in no event, even if the action number would have
// matched.
void build_social_event(MessageContext& m) {
  const Json& common = lenient::member_or_null(m.payload, "common");
  const std::string_view text = display_text(lenient::member(common, "displayText"));
  bool follow = false;
  bool share = false;
  if (!text.empty()) {
    // The search is for a lower-case substring, so "Follow" does not match. When both words occur,
    // follow wins and share stays false, which keeps the two flags exclusive for the emit below.
    follow = text.find("follow") != std::string_view::npos;
    share = !follow && text.find("share") != std::string_view::npos;
  } else {
    const std::int64_t action = lenient::i64_or(m.payload, "action", lenient::Int::Live);
    follow = action == 1;
    share = action == 3;
  }
  if (!follow && !share) return;
  Json data = object_with_capacity(16);
  write_identity(user_identity(m.user), data);
  write_user_block(data, m.room, m.user, nullptr);
  write_social_counts(m, follow, data);
  m.emit(follow ? live_event_name::kFollow : live_event_name::kShare, std::move(data));
}

void build_member_event(MessageContext& m) {
  const Json& user = m.user;
  const std::int64_t action = lenient::i64_or(m.payload, "action", lenient::Int::Live);
  Json data = object_with_capacity(21);
  write_identity(user_identity(user), data);
  put(data, "action") = action;
  put(data, "actionId") = action;
  put(data, "memberCount") = lenient::i64_or(m.payload, "memberCount", lenient::Int::Live);
  // A user that has only "badgeListList" is sent with the same badges under "badgeList" as well. A
  // user that already has "badgeList" is copied unchanged, even if its value is null.
  const Json* listed = user.contains("badgeList") ? nullptr : lenient::member(user, "badgeListList");
  if (listed) {
    // The user with "badgeList" added, built at its final size.
    Json& user_copy = put(data, "user") = object_with_capacity(user.size() + 1);
    // Reading the user as an object is valid here because a member was just found in it.
    for (const auto& [key, value] : user.get_ref<const Json::object_t&>()) put(user_copy, key) = value;
    put(user_copy, "badgeList") = *listed;
  } else {
    put(data, "user") = user;
  }
  const Json& badges = collect_badges(user);
  put(data, "badges") = badges;
  put(data, "userBadges") = badges;
  const Json& top = lenient::member_or_null(m.payload, "isTopUser");
  // Only a JSON true counts; the number 1 or the text "true" gives false.
  put(data, "isTopUser") = top.is_boolean() && top.get<bool>();
  put(data, "topUserNo") = lenient::i64_or(m.payload, "topUserNo", lenient::Int::Live);
  write_user_block(data, m.room, user, nullptr);
  m.emit(live_event_name::kMember, std::move(data));
}

void build_sub_notify_event(MessageContext& m) {
  // The message's user is used when it is an object, otherwise the payload's "sender". Identity
  // and user block must both come from this choice, or the event would mix two people.
  const Json& subscriber = m.user.is_object() ? m.user : lenient::member_or_null(m.payload, "sender");
  const std::int64_t months = lenient::i64_or(m.payload, "subMonth", lenient::Int::Live);
  Json data = object_with_capacity(17);
  write_identity(user_identity(subscriber), data);
  put(data, "exhibitionType") = lenient::i64_or(m.payload, "exhibitionType", lenient::Int::Live);
  // subMonth is raised to at least 1 while subscribingAge keeps the number received: 0 months
  // gives 1 and 0, and 6 months gives 6 and 6.
  put(data, "subMonth") = months > 1 ? months : 1;
  put(data, "subscribingAge") = months;
  write_user_block(data, m.room, subscriber, nullptr);
  // Set after the user block, so that true is the final value whatever the block derived from the
  // user's data.
  slot(data, "isSubscriber") = true;
  m.emit(live_event_name::kSubscribe, std::move(data));
}

// Event type 1 becomes a fan club join and type 10 a subscription; other types are ignored. A
// sender with neither unique id nor user id is dropped, since the event could not be tied to
// anyone.
void build_fans_event(MessageContext& m) {
  const std::int64_t type = lenient::i64_or(m.payload, "eventType", lenient::Int::Live);
  if (type != 1 && type != 10) return;
  UserIdentity identity = user_identity(m.user);
  if (identity.unique_id.empty() && identity.user_id.empty()) return;
  // Done before the identity is written anywhere, so the nested user and the top-level fields show
  // the same name.
  if (identity.nickname.empty()) identity.nickname = identity.unique_id;
  Json data = object_with_capacity(17);
  put(data, "user") = identity_object(identity);
  if (type == 1) {
    write_user_block(data, m.room, m.user, nullptr);
    m.emit(live_event_name::kFanClubJoin, std::move(data));
    return;
  }
  write_identity(identity, data);
  // This message supplies no month count to the builder, so a subscription is reported as its
  // first month.
  put(data, "exhibitionType") = 1;
  put(data, "subMonth") = 1;
  put(data, "subscribingAge") = 1;
  write_user_block(data, m.room, m.user, nullptr);
  slot(data, "isSubscriber") = true;
  m.emit(live_event_name::kSubscribe, std::move(data));
}

void build_viewer_count_event(MessageContext& m) {
  const Json& p = m.payload;
  Json data = object_with_capacity(3);
  // "total" is used whenever it is present, even if it holds 0; "totalUser" only stands in for a
  // missing one.
  put(data, "viewerCount") = lenient::member(p, "total") ? lenient::i64_or(p, "total", lenient::Int::Live)
                                                         : lenient::i64_or(p, "totalUser", lenient::Int::Live);
  if (const Json* cu = lenient::member(p, "cu")) {
    // The key is left out when the value is no exact integer, so a consumer can tell an unknown
    // count from 0. topViewers is also left out unless the ranks are an array.
    if (auto count = lenient::to_i64(cu, lenient::Int::Exact)) put(data, "consumeUserCount") = *count;
  }
  const Json* ranks = first_member(p, {"ranksList", "ranks"});
  if (ranks && ranks->is_array()) put(data, "topViewers") = top_viewers(*ranks);
  m.emit(live_event_name::kViewerCount, std::move(data));
}

void build_control_event(MessageContext& m) {
  const std::int64_t action = lenient::i64_or(m.payload, "action", lenient::Int::Live);
  if (action != 3 && action != 4) return;
  // The whole room state is replaced, so the remembered battle and its anchors cannot affect the
  // next stream. The gift memory in m.gifts is separate and stays as it is.
  m.room = StudioRoomState{};
  m.emit(live_event_name::kStreamEnd, Json::object());
}

}  // namespace cv::norm
