/*
 * Builds room-level events from the payload of one MessageContext: each builder picks fields out
 * of `m.payload`, assembles a fresh JSON object and hands it to `m.emit`. Most outcomes are a
 * single event, but a builder whose essential content is absent returns without emitting, and a
 * barrage can produce two. Text is held as views into the payload until it is written to the
 * output, so the payload must stay unchanged while a builder runs. Users are read through helpers
 * that take no room state, so nothing here reads or updates the remembered levels and roles.
 */
#include "normalize/room_events.h"

#include <algorithm>
#include <string>

#include "common/lenient_json.h"
#include "normalize/json_build.h"
#include "normalize/live_event_names.h"
#include "normalize/unicode_text.h"
#include "normalize/user_fields.h"

namespace cv::norm {
namespace {

// Decides which of the two envelope events is emitted, and is also written out as the box's
// `businessType`.
constexpr std::int64_t kSuperFanBoxBusiness = 19;
// The value passed in at depth 0 counts as a level: containers at depths 0, 1 and 2 are opened, so
// strings down to depth 3 are examined, while a container at depth 3 is not entered.
constexpr int kBannerSearchDepth = 3;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Rebuilds the record with a fixed set of keys instead of passing the incoming one through, so
// fields not named here do not reach the event.
Json super_fan_box_info(const Json& info) {
  Json avatars = text_elements(lenient::member(lenient::member_or_null(info, "sendUserAvatar"), "urlListList"));
  Json out = object_with_capacity(10);
  for (auto key : {"envelopeId", "sendUserName", "sendUserId"}) put(out, key) = lenient::text(info, key);
  Json& avatar = put(out, "sendUserAvatar") = object_with_capacity(2);
  // The same list goes out under both names. The copy has to come before the move on the next
  // line, which gives the list away.
  put(avatar, "url") = avatars;
  put(avatar, "urlList") = std::move(avatars);
  put(out, "diamondCount") = lenient::i64_or(info, "diamondCount", lenient::Int::Live);
  put(out, "peopleCount") = lenient::i64_or(info, "peopleCount", lenient::Int::Live);
  // The caller comes here only after comparing the incoming type with this constant, so it equals
  // what the message carried.
  put(out, "businessType") = kSuperFanBoxBusiness;
  put(out, "superFanCount") = lenient::i64_or(info, "superFanCount", lenient::Int::Live);
  put(out, "skinId") = lenient::text(info, "skinId");
  put(out, "unpackAt") = lenient::text(info, "unpackAt");
  return out;
}

// The view borrows the string inside `value`, which must outlive it. Numbers, null and other
// non-strings give an empty view.
std::string_view text_or_empty(const Json& value) {
  return value.is_string() ? std::string_view(value.get_ref<const std::string&>()) : std::string_view();
}

// Gives an empty array, not null, when there is no option list, so the emitted poll always has an
// `optionList` to iterate.
Json poll_options(const Json& content) {
  Json out = Json::array();
  const Json* options = json_list_get(content, "optionList", "OptionList");
  if (!options) return out;
  out.get_ref<Json::array_t&>().reserve(options->size());
  for (const Json& option : *options) {
    Json entry = object_with_capacity(2);
    put(entry, "displayContent") = text_or_empty(json_nested_get(option, "displayContent", "DisplayContent"));
    // The count may sit under either spelling, and taking the larger lets the filled one win:
    // `votes` reading as 0 and `Votes` as 12 gives 12.
    put(entry, "votes") = std::max(lenient::i64_or(option, "votes", lenient::Int::Live),
                                   lenient::i64_or(option, "Votes", lenient::Int::Live));
    out.push_back(std::move(entry));
  }
  return out;
}

// A grade that is not an object becomes null, so consumers can tell it from a grade of 0. Only the
// user grade carries `userId`; the fans level is built without it.
Json grade_param(const Json& grade, bool with_user_id) {
  if (!grade.is_object()) return nullptr;
  Json out = object_with_capacity(3);
  put(out, "currentGrade") = lenient::i64_or(grade, "currentGrade", lenient::Int::Live);
  if (with_user_id) out["userId"] = lenient::i64_or(grade, "userId", lenient::Int::Live);
  put(out, "user") = read_event_user(lenient::member_or_null(grade, "user"));
  return out;
}

// Looks for the super fan in order of preference: the fans level, the user grade, then the first
// content piece that holds a user object. The result refers into the payload, or to the shared
// null when no source has one, which read_event_user turns into a null user.
const Json& super_fan_user(const Json& fans, const Json& grade, const Json& pieces) {
  for (const Json* owner : {&fans, &grade}) {
    const Json& user = lenient::member_or_null(*owner, "user");
    if (user.is_object()) return user;
  }
  if (pieces.is_array()) {
    for (const Json& piece : pieces) {
      const Json& user = lenient::member_or_null(lenient::member_or_null(piece, "userValue"), "user");
      if (user.is_object()) return user;
    }
  }
  return lenient::kNull;
}

Json text_record(std::string_view text) {
  Json out = object_with_capacity(3);
  put(out, "displayType") = text;
  put(out, "key") = text;
  return out;
}

// Progress, target and diamond count are emitted as decimal text, so a progress of 40 becomes
// "40". The `gift` key is present either way, as null when the goal has no gift object.
Json goal_entry(const Json& goal) {
  Json out = object_with_capacity(4);
  put(out, "id") = lenient::text(goal, "id");
  put(out, "progress") = std::to_string(lenient::i64_or(goal, "progress", lenient::Int::Live));
  put(out, "target") = std::to_string(lenient::i64_or(goal, "target", lenient::Int::Live));
  const Json& gift = lenient::member_or_null(goal, "gift");
  if (gift.is_object()) {
    Json g = object_with_capacity(3);
    put(g, "name") = lenient::text(gift, "name");
    // This reference is finished with before `g` receives its next key, so it does not depend on
    // members staying in place while keys are added.
    Json& icon = put(g, "icon") = object_with_capacity(1);
    put(icon, "url_list") = text_elements(lenient::member(lenient::member_or_null(gift, "icon"), "urlListList"));
    put(g, "diamondCount") = std::to_string(lenient::i64_or(gift, "diamondCount", lenient::Int::Live));
    put(out, "gift") = std::move(g);
  } else {
    put(out, "gift") = nullptr;
  }
  return out;
}

// Tries three sources in turn: an embedded JSON text, the `dataMap` pairs, then the `data` object.
// The first gives a JSON string and the others an object, which is empty when nothing was found.
Json banner_data(const Json& payload) {
  if (auto text = find_banner_payload(payload, 0)) return Json(*text);
  Json built = Json::object();
  const Json* data_map = lenient::member(payload, "dataMap");
  // Once `dataMap` is an array, `data` is not consulted, even if no entry in the array is usable.
  if (data_map && data_map->is_array()) {
    for (const Json& entry : *data_map) {
      // Only two-element entries with a text key count: [["a",1],["b"]] becomes {"a":1}. A
      // repeated key keeps its last value.
      if (entry.is_array() && entry.size() == 2 && entry[0].is_string()) {
        built[entry[0].get<std::string>()] = entry[1];
      }
    }
  } else if (const Json& data = lenient::member_or_null(payload, "data"); data.is_object()) {
    built = data;
  }
  return built;
}

}  // namespace

// Depth-first search that stops at the first match in iteration order. The view points into
// `value`, which must outlive it. Start with a depth no greater than kBannerSearchDepth: the limit
// is an equality test, so a larger start would never meet it.
std::optional<std::string_view> find_banner_payload(const Json& value, int depth) {
  if (value.is_string()) {
    std::string_view text = value.get_ref<const std::string&>();
    // A cheap test on the text, which is not parsed: it must open with a brace and contain one of
    // the two names in quotes. Leading white space is ignored for the test but stays in the
    // returned text.
    if (trim_leading_white_space(text).starts_with('{') &&
        (contains(text, "\"activity_indicator\"") || contains(text, "\"user_rank__player_state\""))) {
      return text;
    }
    return std::nullopt;
  }
  if ((value.is_array() || value.is_object()) && depth != kBannerSearchDepth) {
    for (const Json& element : value) {
      if (auto found = find_banner_payload(element, depth + 1)) return found;
    }
  }
  return std::nullopt;
}

// Other business types pass `envelopeInfo` and the whole payload through untouched; only the super
// fan box is reshaped.
void build_envelope_event(MessageContext& m) {
  const Json& info = lenient::member_or_null(m.payload, "envelopeInfo");
  const std::int64_t business = lenient::i64_or(info, "businessType", lenient::Int::Live);
  Json data = object_with_capacity(3);
  if (business != kSuperFanBoxBusiness) {
    put(data, "businessType") = business;
    put(data, "envelopeInfo") = info;
    put(data, "raw") = m.payload;
    m.emit(live_event_name::kEnvelope, std::move(data));
    return;
  }
  put(data, "envelopeInfo") = super_fan_box_info(info);
  put(data, "display") = lenient::member_or_null(m.payload, "display");
  m.emit(live_event_name::kSuperFanBox, std::move(data));
}

// A poll message is reported as ended or started depending on which content it holds, and that
// content's key is the one written to the event. With neither present nothing is emitted.
void build_poll_event(MessageContext& m) {
  const Json& p = m.payload;
  const char* content_key = "endContent";
  // The end content is looked up first, so a message carrying both is reported as an end.
  const Json* content = &json_nested_get(p, "endContent", "EndContent");
  if (!content->is_object()) {
    content_key = "startContent";
    content = &json_nested_get(p, "startContent", "StartContent");
    if (!content->is_object()) return;
  }
  const Json& basic = lenient::member_or_null(p, "pollBasicInfo");
  std::string_view title = text_or_empty(json_nested_get(*content, "title", "Title"));
  // The title in the content wins; the one in the basic info only fills a gap. The chosen title is
  // then written in both places.
  if (title.empty()) title = lenient::text(basic, "title");
  const std::string_view id_text = lenient::text(basic, "pollIdStr");
  std::string_view poll_id = lenient::text(p, "pollId");
  // Only the top-level `pollId` borrows from the basic info; `pollIdStr` is written as it arrived,
  // even when empty.
  if (poll_id.empty()) poll_id = id_text;

  Json data = object_with_capacity(3);
  put(data, "pollId") = poll_id;
  Json& basic_out = put(data, "pollBasicInfo") = object_with_capacity(2);
  put(basic_out, "title") = title;
  put(basic_out, "pollIdStr") = id_text;
  Json body = object_with_capacity(2);
  put(body, "title") = title;
  put(body, "optionList") = poll_options(*content);
  put(data, content_key) = std::move(body);
  m.emit(live_event_name::kPollMessage, std::move(data));
}

void build_room_pin_event(MessageContext& m) {
  const Json& chat = lenient::member_or_null(m.payload, "chatMessage");
  const std::string_view text = lenient::text(chat, "content");
  // A pin whose chat message has no text is dropped.
  if (text.empty()) return;
  Json data = object_with_capacity(4);
  put(data, "action") = lenient::i64_or(m.payload, "action", lenient::Int::Live);
  put(data, "pinId") = text_or_empty(json_nested_get(m.payload, "pinId", "pinMsgId"));
  Json& operator_out = put(data, "operator") = object_with_capacity(1);
  // Only the operator's handle is passed on, while the author of the pinned message gets the full
  // identity object below.
  put(operator_out, "uniqueId") = user_identity(lenient::member_or_null(m.payload, "operator")).unique_id;
  Json message = object_with_capacity(2);
  put(message, "content") = text;
  put(message, "user") = identity_object(user_identity(lenient::member_or_null(chat, "user")));
  put(data, "chatMessage") = std::move(message);
  m.emit(live_event_name::kRoomPin, std::move(data));
}

// Emits the barrage itself every time, then a second super-fan event when the content text carries
// the marker. The order is fixed: listeners get the barrage first.
void build_barrage_events(MessageContext& m) {
  const Json& p = m.payload;
  const Json& grade = lenient::member_or_null(p, "userGradeParam");
  const Json& fans = lenient::member_or_null(p, "fansLevelParam");
  const Json* content = lenient::member(p, "content");
  const std::string_view content_text = display_text(content);
  const std::string_view common_text = display_text(lenient::member(p, "commonBarrageContent"));
  const Json& pieces = lenient::member_or_null(content ? *content : lenient::kNull, "piecesList");

  Json data = object_with_capacity(8);
  put(data, "msgType") = lenient::i64_or(p, "msgType", lenient::Int::Live);
  put(data, "subType") = lenient::text(p, "subType");
  put(data, "schema") = lenient::text(p, "schema");
  put(data, "geckoChannelName") = lenient::text(lenient::member_or_null(p, "animationData"), "geckoChannelName");
  put(data, "userGradeParam") = grade_param(grade, true);
  put(data, "fansLevelParam") = grade_param(fans, false);
  Json content_out = text_record(content_text);
  put(content_out, "piecesList") = pieces;
  put(data, "content") = std::move(content_out);
  put(data, "commonBarrageContent") = text_record(common_text);
  m.emit(live_event_name::kBarrage, std::move(data));

  // Only the text of `content` decides this; the marker in `commonBarrageContent` alone does not.
  // `data` has been moved away by now, so the rest works from the payload views taken above.
  if (!contains(content_text, "ttlive_superFan")) return;
  Json user = read_event_user(super_fan_user(fans, grade, pieces));
  Json fan = object_with_capacity(6);
  // Copied, not moved, because the loop below still reads the identity fields from `user` to
  // repeat them at the top level.
  put(fan, "user") = user;
  put(fan, "displayType") = content_text;
  for (auto key : {"uniqueId", "userId", "nickname", "profilePictureUrl"}) {
    if (const Json* v = lenient::member(user, key)) put(fan, key) = *v;
  }
  m.emit(live_event_name::kSuperFan, std::move(fan));
}

void build_shop_purchase_event(MessageContext& m) {
  const Json* product_ptr = first_member(m.payload, {"popProduct", "shopData"});
  const Json& product = product_ptr ? *product_ptr : lenient::kNull;
  // Trimmed before the check, so a title of nothing but white space also drops the event.
  const std::string_view title = trim_white_space(lenient::text(product, "title"));
  if (title.empty()) return;
  std::string_view price = lenient::text(product, "price");
  // `priceString` is used only when `price` gives no text.
  if (price.empty()) price = lenient::text(product, "priceString");
  Json data = object_with_capacity(5);
  put(data, "productName") = title;
  put(data, "productImage") = opt_str_to_json(lenient::text(product, "imageUrl"));
  put(data, "productId") = opt_str_to_json(lenient::text(product, "productId"));
  put(data, "price") = opt_str_to_json(price);
  put(data, "shopName") = opt_str_to_json(lenient::text(product, "shopName"));
  m.emit(live_event_name::kShopPurchase, std::move(data));
}

void build_goal_update_event(MessageContext& m) {
  const Json& goals = lenient::member_or_null(lenient::member_or_null(m.payload, "goal"), "subGoalsList");
  // A missing, malformed or empty goal list emits nothing, so `subGoals` has at least one entry in
  // each emitted event.
  if (!goals.is_array() || goals.empty()) return;
  Json sub_goals = array_with_capacity(goals.size());
  for (const Json& goal : goals) sub_goals.push_back(goal_entry(goal));
  Json data = object_with_capacity(1);
  Json& goal_out = put(data, "goal") = object_with_capacity(1);
  put(goal_out, "subGoals") = std::move(sub_goals);
  m.emit(live_event_name::kGoalUpdate, std::move(data));
}

void build_in_room_banner_event(MessageContext& m) {
  Json value = banner_data(m.payload);
  // Only an empty object means nothing was found. Banner text arrives as a JSON string and passes
  // this test.
  if (value.is_object() && value.empty()) return;
  Json data = object_with_capacity(1);
  put(data, "data") = std::move(value);
  m.emit(live_event_name::kInRoomBanner, std::move(data));
}

}  // namespace cv::norm
