/*
 * Takes a live event by its name through the steps that use it, one after another: the games, the
 * last-event record, the profile card and the relay to the pages. handle_live_event picks the
 * branch and sets the order; a name that no branch knows is dropped. record_last_event asks
 * note_last_event_key to hold back repeats. The card functions only change the card, and
 * emit_tiktok_card_snapshot is called separately where the pages need it.
 */
#include "overlay/game_host/live/live_intake.h"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "common/ascii_text.h"
#include "common/clock.h"
#include "common/lenient_json.h"
#include "common/saturating.h"
#include "common/text.h"
#include "games/spin_royale/intake.h"
#include "overlay/game_host/cloud/cloud_notices.h"
#include "overlay/game_host/coin_match/coin_match_bids.h"
#include "overlay/game_host/connect/profile_card.h"
#include "overlay/game_host/live/battle_feed.h"
#include "overlay/game_host/live/chat_feeds.h"
#include "overlay/game_host/live/live_fields.h"
#include "overlay/game_host/spin_royale/sr_guard.h"

namespace cv::overlay::game {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kLastEvent = "lastEvent";
constexpr std::string_view kLastSubscriber = "lastSubscriber";
constexpr std::array<std::string_view, 3> kSubscriptionKeys = {"subType", "subscribeType", "monthsSubscribed"};
constexpr std::size_t kLastEventSweepEvery = 512;

// Stream events relayed to the pages as they came, with the last-event
// record each one makes ("" for none).
struct StreamEvent {
  std::string_view name;
  std::string_view last_event_kind;
};
// A row added here is relayed and reaches the card without further code, and a non-empty kind
// makes it a last event too. Gifts are not listed, as their branch relays a changed payload.
constexpr std::array<StreamEvent, 8> kStreamEvents{{
    {"viewerCount", ""},
    {"like", "lastLiker"},
    {"follow", "lastFollower"},
    {"share", "lastSharer"},
    {"subscribe", "lastSubscriber"},
    {"member", ""},
    {"streamEnd", ""},
    {"streamStart", ""},
}};

const StreamEvent* stream_event(std::string_view name) {
  for (const StreamEvent& e : kStreamEvents) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

// To every page but the held ones.
asio::awaitable<void> relay(OverlayServerState& state, std::string_view event, Json payload) {
  co_await state.pages->emit_all_except_room(std::string(kSrHeldRoom), std::string(event), std::move(payload));
}

// Spin Royale credits gifts, likes and follows to the viewer before any game
// of the overlay sees them.
void take_spin_royale_event(OverlayServerState& state, std::string_view name, const Json& data) {
  auto& sr = state.spin_royale;
  sr_ingest_event(sr, name, data, game_now(state));
}

void card_stats(OverlayServerState& state, std::string_view name, const Json& data) {
  auto& card = state.profile_card;
  update_profile_card_stats(card, name, data, game_now(state));
}

}  // namespace

asio::awaitable<void> handle_live_event(OverlayServerState& state, LiveEvent event) {
  // The event is a by-value parameter kept in the coroutine's frame, so these references stay
  // valid across the waits below.
  const std::string& name = event.name;
  const Json& data = event.data;
  if (name == "gift") {
    take_spin_royale_event(state, name, data);
    co_await take_gift_bid(state, data);
    co_await record_last_event(state, "lastGifter", data);
    card_stats(state, name, data);
    co_await relay(state, name, gift_relay_payload(data));
  } else if (name == "chat") {
    co_await take_coin_match_chat(state, data);
    co_await take_spin_royale_chat(state, data);
    co_await take_guess_chat(state, data);
  } else if (const StreamEvent* stream = stream_event(name)) {
    if (name == "like" || name == "follow") take_spin_royale_event(state, name, data);
    co_await relay(state, name, data);
    card_stats(state, name, data);
    if (!stream->last_event_kind.empty()) co_await record_last_event(state, stream->last_event_kind, data);
    // Comes after card_stats, which zeroes the viewer and like counts for a new room, so the
    // snapshot follows the reset.
    if (name == "streamStart") co_await emit_tiktok_card_snapshot(state);
  } else if (is_battle_event(name)) {
    co_await take_battle_event(state, name, data);
  } else if (name == "profile") {
    {
      auto& card = state.profile_card;
      fill_profile_card(card, data, game_now(state));
    }
    co_await emit_tiktok_card_snapshot(state);
  } else if (is_cloud_notice(name)) {
    co_await take_cloud_notice(state, name, data);
  }
}

bool note_last_event_key(ByKey<std::uint64_t>& keys, std::string key, std::uint64_t now) {
  auto it = keys.find(key);
  // A repeat returns before its time is stored, so it does not stretch the window: a viewer who
  // likes without pause gets through again once kLastEventDedupeMs has passed since the last
  // accepted like.
  if (it != keys.end() && sat::sub_floor0(now, it->second) < kLastEventDedupeMs) return false;
  keys.insert_or_assign(std::move(key), now);
  // A stale key reads as absent anyway, so the sweep need not run on every
  // insert: once per so many keys keeps a flood of new users linear.
  if (keys.size() > kLastEventPruneAbove && keys.size() % kLastEventSweepEvery == 0) {
    std::erase_if(keys, [now](const auto& e) { return sat::sub_floor0(now, e.second) >= kLastEventDedupeMs; });
  }
  // With a cap of 1000, for example, the 1001st key makes this drop the oldest 251 and leave 750.
  // Unlike the sweep it can also remove keys that are still fresh, and their next event then
  // passes as new.
  live::keep_newest(keys, kLastEventKeysCap, [](std::uint64_t at) { return at; });
  return true;
}

asio::awaitable<void> record_last_event(OverlayServerState& state, std::string_view kind, const Json& data) {
  const std::uint64_t now = game_now(state);
  const Json* user_member = lenient::member(data, "user");
  // Without a "user" object the event itself is read as the user.
  const Json& user = user_member && user_member->is_object() ? *user_member : data;
  auto field = [&](std::string_view key) { return string_field_either(user, data, key).value_or(""); };
  const std::string unique_id = field("uniqueId");
  std::string user_key = field("userId");
  if (user_key.empty()) user_key = unique_id;
  std::string nickname = field("nickname");
  if (nickname.empty()) nickname = unique_id;

  // For kind lastLiker and user 42 the key is "lastLiker:42", so the same viewer's follow is
  // counted apart. An event with no id at all skips the check and is recorded each time.
  if (!user_key.empty() && !note_last_event_key(state.notice_keys, std::string(kind) + ":" + user_key, now)) {
    co_return;
  }

  Json record = Json::object();
  record["uniqueId"] = unique_id;
  record["userId"] = user_key;
  record["nickname"] = std::move(nickname);
  record["profilePictureUrl"] = field("profilePictureUrl");
  // Two payloads carry the same user and time: this one goes out under the kind's own name, the
  // other under lastEvent with its kind inside.
  Json kind_payload = Json::object();
  kind_payload["user"] = record;
  kind_payload["timestamp"] = now;
  Json event_payload = Json::object();
  event_payload["kind"] = kind;
  event_payload["user"] = std::move(record);
  event_payload["timestamp"] = now;
  if (kind == kLastSubscriber) {
    for (std::string_view key : kSubscriptionKeys) {
      if (const Json* v = lenient::member(data, key)) {
        kind_payload[std::string(key)] = *v;
        event_payload[std::string(key)] = *v;
      }
    }
  }
  co_await relay(state, kind, std::move(kind_payload));
  co_await relay(state, kLastEvent, std::move(event_payload));
}

void update_profile_card_stats(ProfileCard& card, std::string_view name, const Json& data, std::uint64_t now) {
  // These two leave even updated_at as it was. Events without a branch below, such as share or
  // gift, only stamp the time and set has_data.
  if (name == "streamEnd" || name == "member") return;
  card.updated_at = now;
  card.has_data = true;
  if (name == "viewerCount") {
    if (auto viewers = live::integer(data, "viewerCount"); viewers && *viewers >= 0) card.viewer_count = *viewers;
  } else if (name == "like") {
    // With 100 likes on the card, a total of 120 sets 120. Without a total, a likeCount of 15
    // makes 115 and a missing one makes 101; a step of zero or less changes nothing.
    // totalLikeCount is read only when totalLikes is absent, not when it is unreadable.
    const Json* total_member = lenient::member(data, "totalLikes");
    if (!total_member) total_member = lenient::member(data, "totalLikeCount");
    const std::int64_t total = live::integer(total_member).value_or(0);
    if (total > card.like_count) {
      card.like_count = total;
    } else if (const std::int64_t step = live::integer(data, "likeCount").value_or(1); step > 0) {
      card.like_count = sat::add(card.like_count, step);
    }
  } else if (name == "follow") {
    card.follower_count = sat::add(card.follower_count, std::int64_t{1});
    Json follower = Json::object();
    follower["uniqueId"] = live::text(data, "uniqueId").value_or("");
    follower["nickname"] = live::text(data, "nickname").value_or("");
    follower["profilePictureUrl"] = live::text(data, "profilePictureUrl").value_or("");
    follower["timestamp"] = now;
    card.last_follower = std::move(follower);
  } else if (name == "streamStart") {
    std::optional<std::string> room = live::text(data, "roomId");
    if (room && room->empty()) room.reset();
    // A repeated start of the same room keeps the counts. A start without a room id cannot be
    // matched to the current room, so it clears the id and resets the counts.
    if (room && room == card.room_id) return;
    card.room_id = std::move(room);
    card.viewer_count = 0;
    card.like_count = 0;
  }
}

void fill_profile_card(ProfileCard& card, const Json& data, std::uint64_t now) {
  // Members that are missing or of the wrong type leave the card's value alone, as do negative
  // counts. An id that is blank after trimming keeps the old one, while an empty nickname or
  // picture text replaces what was there.
  if (auto id = live::text(data, "uniqueId")) {
    std::string lower = ascii::lowered(trim_unicode(*id));
    if (!lower.empty()) card.unique_id = std::move(lower);
  }
  if (auto nickname = live::text(data, "nickname")) card.nickname = std::move(*nickname);
  if (auto avatar = live::text(data, "profilePictureUrl")) card.avatar_url = std::move(*avatar);
  if (const Json* verified = lenient::member(data, "verified"); verified && verified->is_boolean()) {
    card.verified = verified->get<bool>();
  }
  if (auto n = live::integer(data, "followerCount"); n && *n >= 0) card.follower_count = *n;
  if (auto n = live::integer(data, "followingCount"); n && *n >= 0) card.following_count = *n;
  card.has_data = true;
  card.updated_at = now;
}

Json gift_relay_payload(const Json& gift) {
  if (!gift.is_object()) return gift;
  // giftType 1 without a truthy repeatEnd gives isStreakEnd false; giftType 1 with repeatEnd true,
  // or giftType 2, gives true. An isStreakEnd that came with the gift is replaced by this result.
  const bool ticking = live::integer(gift, "giftType") == 1 && !json_truthy(lenient::member(gift, "repeatEnd"));
  Json payload = gift;
  for (std::string_view key : {"giftType", "repeatEnd", "isStreakEnd"}) payload.erase(std::string(key));
  payload["isStreakEnd"] = !ticking;
  return payload;
}

}  // namespace cv::overlay::game
