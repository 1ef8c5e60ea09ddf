/*
 * Turns a gift message into a counted gift event, a streaming update, both, or nothing. The
 * message is first read into a GiftTick and a complete event object, with a price filled in if it
 * has none. Gifts of type 1 are streaks whose messages carry a running count, so the count last
 * accepted is subtracted to get the newly sent units; other types are counted whole. Both paths
 * share the GiftStreakState in m.gifts, where keys with expiry times recognise re-delivered
 * messages, and that memory changes only when a message is counted.
 */
#include "normalize/gift_events.h"

#include <algorithm>
#include <charconv>

#include "common/lenient_json.h"
#include "common/saturating.h"
#include "normalize/gift_cost_table.h"
#include "normalize/json_build.h"
#include "normalize/live_event_names.h"
#include "normalize/number_text.h"
#include "normalize/user_fields.h"

namespace cv::norm {
namespace {

// Beyond these a message is a decoding accident, not a gift.
constexpr std::int64_t kMaxRepeat = 10'000;
// Also caps prices taken from the catalogue in build_gift_events.
constexpr std::int64_t kMaxDiamonds = 100'000;

// A plain gift and a streak tick without message id are re-delivered within
// seconds; ticks with a message id can come back much later.
constexpr std::uint64_t kShortWindowMs = 2'500;
constexpr std::uint64_t kMessageWindowMs = 60'000;
// A new first tick of the same group this soon continues the open streak.
constexpr std::uint64_t kStreakResumeMs = 2'000;

// Pruning only frees memory, since is_live checks the expiry itself. It runs when there are more
// keys than this and at least kPruneEveryMs has passed since the last run, which bounds the cost
// of scanning the map.
constexpr std::size_t kPruneAboveKeys = 4'096;
constexpr std::uint64_t kPruneEveryMs = 1'000;

// A clock that steps backwards gives 0; the plain unsigned difference would wrap to a huge value
// and look like a long wait.
std::uint64_t elapsed_ms(std::uint64_t now, std::uint64_t then) { return now >= then ? now - then : 0; }

bool is_live(const GiftStreakState& state, std::string_view key, std::uint64_t now) {
  auto it = state.recent_keys.find(key);
  // The expiry moment itself is already outside the window: a key stored at 10000 with the short
  // window expires at 12500 and is not live at 12500.
  return it != state.recent_keys.end() && it->second > now;
}

void remember(GiftStreakState& state, std::string key, std::uint64_t expiry) {
  state.recent_keys.insert_or_assign(std::move(key), expiry);
}

template <typename Integer>
void append_number(std::string& out, Integer value) {
  // Large enough for any 64-bit value, which needs at most 20 characters with its sign, so the
  // result of to_chars is used without an error check.
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void prune(GiftStreakState& state, std::uint64_t now) {
  if (state.recent_keys.size() <= kPruneAboveKeys || elapsed_ms(now, state.last_prune_ms) < kPruneEveryMs) return;
  std::erase_if(state.recent_keys, [now](const auto& entry) { return entry.second <= now; });
  state.last_prune_ms = now;
}

Json recipient(const Json& payload) {
  const Json* to = lenient::member(payload, "toUser");
  if (!to || !to->is_object()) return nullptr;
  std::string user_id = json_id_field(*to, "userId");
  if (user_id.empty()) user_id = json_id_field(*to, "id");
  std::string unique_id = json_field_as_string(*to, "uniqueId");
  if (unique_id.empty()) unique_id = json_field_as_string(*to, "displayId");
  // A nickname alone does not identify a recipient, so at least one id is required.
  if (user_id.empty() && unique_id.empty()) return nullptr;
  Json out = object_with_capacity(3);
  put(out, "userId") = opt_str_to_json(std::move(user_id));
  put(out, "uniqueId") = opt_str_to_json(std::move(unique_id));
  put(out, "nickname") = opt_str_to_json(json_field_as_string(*to, "nickname"));
  return out;
}

// The message's values as the counting code needs them. raw_repeat keeps the received count, which
// tells a first tick from a later one, while repeat is raised to at least 1 for arithmetic.
struct GiftTick {
  std::int64_t gift_id = 0;
  std::int64_t type = 0;
  std::int64_t diamonds = 0;
  std::int64_t raw_repeat = 0;
  std::int64_t repeat = 1;
  bool end = false;
  std::uint64_t group = 0;
  std::string_view user_key;  // into the message
  bool has_user_id = false;
};

struct Streak {
  GiftStreakState& state;
  const GiftTick& tick;
  std::int64_t msg_id;
  std::uint64_t now;
};

// The new units of a streak tick, or nothing when the tick only repeats what
// was already counted. Updates the streak memory for accepted ticks.
enum class TickOutcome { Accepted, StreamingOnly, Dropped };

// Works out delta by subtracting the streak's last count: ticks of 1, 3 and 5 and an end tick of 5
// give 1, 2, 2 and 0. The checks come before the writes, so a tick that is not accepted leaves the
// memory untouched.
TickOutcome accept_streak_tick(const Streak& s, std::int64_t& delta) {
  const GiftTick& t = s.tick;
  const bool first = t.raw_repeat < 2 && !t.end;
  std::optional<std::string> streak_key;
  // Without a gift id or a sender there is nothing to file the streak under; such ticks count in
  // full and are not remembered.
  if (t.gift_id != 0 && !t.user_key.empty()) {
    streak_key.emplace();
    streak_key->reserve(t.user_key.size() + 24);
    append_number(*streak_key, t.gift_id);
    *streak_key += '_';
    *streak_key += t.user_key;
  }
  std::optional<std::string> first_key;
  // Recognises a re-delivered first tick by its message id before counts are compared. The "ff:"
  // prefix keeps these keys apart from those of gift_dedupe_key, which start with the gift id.
  if (streak_key && first && s.msg_id != 0) {
    first_key.emplace();
    first_key->reserve(streak_key->size() + 24);
    *first_key += "ff:";
    *first_key += *streak_key;
    *first_key += '_';
    append_number(*first_key, s.msg_id);
    if (is_live(s.state, *first_key, s.now)) return TickOutcome::StreamingOnly;
  }

  delta = t.repeat;
  if (streak_key) {
    auto it = s.state.streaks.find(*streak_key);
    std::int64_t prev = it != s.state.streaks.end() ? it->second.count : 0;
    if (first) {
      // A first tick in the same non-zero group, soon after the last accepted one, belongs to the
      // open streak. With 5 units counted, a late tick of 1 then gives 1 - 5 = -4 and is not
      // counted again.
      const bool resumes = it != s.state.streaks.end() && t.group != 0 && it->second.group == t.group &&
                           elapsed_ms(s.now, it->second.time_ms) < kStreakResumeMs;
      // Otherwise a first tick starts a new streak from 0 if it has a message id or the old count
      // was above 1. Without an id and with an old count of 1 it cannot be told from a repeat, so
      // the count stays and delta becomes 0.
      if (!resumes && (first_key || prev > 1)) prev = 0;
    }
    delta = sat::sub(t.repeat, prev);
  }
  // An end tick goes on even without new units, because it has to close the streak.
  if (!t.end && delta <= 0) return TickOutcome::StreamingOnly;

  if (auto key = gift_dedupe_key(t.gift_id, t.user_key, s.msg_id, t.group, t.repeat, t.end, false)) {
    if (is_live(s.state, *key, s.now)) return t.end ? TickOutcome::Dropped : TickOutcome::StreamingOnly;
    remember(s.state, std::move(*key), sat::add(s.now, s.msg_id != 0 ? kMessageWindowMs : kShortWindowMs));
  }
  if (first_key) remember(s.state, std::move(*first_key), sat::add(s.now, kMessageWindowMs));
  if (streak_key) {
    // The end removes the entry, so the next streak of this gift and sender starts from 0. Other
    // ticks store the running count for the next subtraction.
    if (t.end) {
      s.state.streaks.erase(*streak_key);
    } else {
      s.state.streaks.insert_or_assign(std::move(*streak_key), GiftStreak{t.repeat, t.group, s.now});
    }
  }
  return TickOutcome::Accepted;
}

}  // namespace

// The message id is preferred and then makes the key alone, as in "7_42_m:900" for gift 7 and user
// 42. Without it the group is used: "7_42_g:3" for a plain gift, "7_42_g:3:c:5:end:0" for a streak
// tick, where count and end flag keep successive ticks apart. With neither there is no key, and
// the message cannot be recognised as a repeat.
std::optional<std::string> gift_dedupe_key(std::int64_t gift_id, std::string_view user_key, std::int64_t msg_id,
                                           std::uint64_t group, std::int64_t repeat, bool end, bool plain) {
  if (gift_id == 0 || user_key.empty()) return std::nullopt;
  if (msg_id == 0 && group == 0) return std::nullopt;
  // Written into a buffer kept between calls, then copied out at its size:
  // one allocation, and remembered keys hold no spare room.
  thread_local std::string key;
  key.clear();
  append_number(key, gift_id);
  key += '_';
  key += user_key;
  key += '_';
  if (msg_id != 0) {
    key += "m:";
    append_number(key, msg_id);
    return key;
  }
  key += "g:";
  append_number(key, group);
  if (!plain) {
    key += ":c:";
    append_number(key, repeat);
    key += end ? ":end:1" : ":end:0";
  }
  return key;
}

void build_gift_events(MessageContext& m) {
  const Json& p = m.payload;
  const Json* gift = lenient::member(p, "gift");
  if (gift && !gift->is_object()) gift = nullptr;
  const Json& g = gift ? *gift : lenient::kNull;

  GiftTick t;
  // Once there is a gift object, its id is used even when it lacks one; giftId is read only
  // without the object.
  t.gift_id = gift ? lenient::i64_or(g, "id", lenient::Int::Live) : lenient::i64_or(p, "giftId", lenient::Int::Live);
  const std::string_view name = lenient::text(g, "name");
  t.type = lenient::i64_or(g, "type", lenient::Int::Live);
  t.diamonds = lenient::i64_or(g, "diamondCount", lenient::Int::Live);
  std::string_view picture = first_image_url(lenient::member(g, "image"));
  if (picture.empty()) picture = first_image_url(lenient::member(g, "icon"));
  t.raw_repeat = lenient::i64_or(p, "repeatCount", lenient::Int::Live);
  t.repeat = t.raw_repeat > 1 ? t.raw_repeat : 1;
  t.end = lenient::i64_or(p, "repeatEnd", lenient::Int::Live) == 1;
  const std::string_view group_text = lenient::text(p, "groupId");
  // A group id that is no unsigned number becomes 0, which the counting code treats as no group.
  // The event still carries the original text.
  t.group = parse_u64(group_text).value_or(0);
  const UserIdentity sender = user_identity(m.user);
  t.has_user_id = !sender.user_id.empty();
  t.user_key = t.has_user_id ? sender.user_id : sender.unique_id;

  const char* price_source = nullptr;
  // A price missing from the message comes from the catalogue or falls back to 1, and priceSource
  // tells consumers that it was filled in. A catalogue price below 1 also leads to the fallback.
  if (t.diamonds == 0) {
    auto cost = lookup_gift_cost(t.gift_id, name);
    if (cost && *cost >= 1) {
      t.diamonds = std::min(*cost, kMaxDiamonds);
      price_source = "catalog";
    } else {
      t.diamonds = 1;
      price_source = "floor";
    }
  }

  const std::int64_t total = sat::mul(t.repeat, t.diamonds);
  Json data = object_with_capacity(33);
  write_identity(sender, data);
  put(data, "giftId") = t.gift_id;
  put(data, "giftName") = name;
  put(data, "giftPictureUrl") = picture;
  put(data, "describe") = lenient::text(g, "describe");
  put(data, "giftType") = t.type;
  put(data, "diamondCount") = t.diamonds;
  put(data, "repeatCount") = t.repeat;
  put(data, "totalCoins") = total;
  put(data, "repeatEnd") = t.end;
  put(data, "groupId") = group_text;
  put(data, "msgId") = msg_id_value(m.msg_id);
  // At this stage the delta is the full count. It is right for plain gifts, which go out like
  // this, and is replaced below for counted streak ticks.
  put(data, "giftDelta") = t.repeat;
  put(data, "deltaCoins") = total;
  put(data, "cumulativeCount") = t.repeat;
  put(data, "comboCount") = positive_int_field(p, "comboCount");
  put(data, "groupCount") = positive_int_field(p, "groupCount");
  put(data, "toUser") = recipient(p);
  write_user_block(data, m.room, m.user, m.identity_flags);
  if (price_source) put(data, "priceSource") = price_source;

  // Returns before the gift memory is touched. A count of 10000 still passes and 10001 does not; a
  // price above the limit is refused only when the sender has no user id.
  if (t.raw_repeat > kMaxRepeat || (t.diamonds > kMaxDiamonds && !t.has_user_id)) return;
  prune(m.gifts, m.now_ms);

  // Types other than 1 have no running count: a live key means a repeat, which is dropped without
  // any event.
  if (t.type != 1) {
    if (auto key = gift_dedupe_key(t.gift_id, t.user_key, m.msg_id, t.group, t.repeat, t.end, true)) {
      if (is_live(m.gifts, *key, m.now_ms)) return;
      remember(m.gifts, std::move(*key), sat::add(m.now_ms, kShortWindowMs));
    }
    m.emit(live_event_name::kGift, std::move(data));
    return;
  }

  std::int64_t delta = 0;
  switch (accept_streak_tick(Streak{m.gifts, t, m.msg_id, m.now_ms}, delta)) {
    case TickOutcome::Dropped:
      return;
    case TickOutcome::StreamingOnly:
      m.emit(live_event_name::kGiftStreaming, std::move(data));
      return;
    case TickOutcome::Accepted:
      break;
  }
  if (!t.end) {
    m.out.reserve(m.out.size() + 2);
    // Passed as a copy because the same object is corrected and sent again below. With price 10
    // and a count going from 3 to 5, this event says giftDelta 5, and the gift event after it says
    // giftDelta 2 and deltaCoins 20.
    m.emit(live_event_name::kGiftStreaming, data);
  }
  // An end tick may bring a count no higher than the one already counted; it then reports 0 new
  // units, not a negative number.
  const std::int64_t gift_delta = std::max<std::int64_t>(delta, 0);
  slot(data, "giftDelta") = gift_delta;
  slot(data, "deltaCoins") = sat::mul(gift_delta, t.diamonds);
  slot(data, "cumulativeCount") = t.repeat;
  slot(data, "totalCoins") = total;
  m.emit(live_event_name::kGift, std::move(data));
}

}  // namespace cv::norm
