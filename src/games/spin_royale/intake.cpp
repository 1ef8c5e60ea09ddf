/*
 * Turns a live like, gift or follow into coins credited to the viewer in each preset's guard
 * record. The event is read once into a LiveEntry, then applied to every preset with a match, a
 * stored sync or a guard record. There the viewer's key is resolved through the record's aliases,
 * likes are added up, the settings may refuse the event, and what passes marks the roster and adds
 * a credit. The maps of a record stop taking new viewers at kSrGuardMaxViewers.
 */
#include "games/spin_royale/intake.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>

#include "common/lenient_json.h"
#include "common/lenient_js.h"
#include "common/saturating.h"
#include "games/spin_royale/coerce.h"
#include "games/spin_royale/guard_round.h"

namespace cv {
namespace {

enum class Kind { Like, Gift, Follow };

// The gift that always joins at least one unit.
constexpr std::string_view kJoinGiftName = "heart me";
constexpr double kJoinGiftId = 7934;

std::optional<Kind> kind_of(std::string_view event) {
  if (event == "like") return Kind::Like;
  if (event == "gift") return Kind::Gift;
  if (event == "follow") return Kind::Follow;
  return std::nullopt;
}

// Likes ask sr_user_field for the unique id before the top-level member, while gifts and follows
// ask in the opposite order. The nickname serves only when none of the ids gives a text.
std::string user_key(Kind kind, const Json& data) {
  std::string key;
  if (kind == Kind::Like) {
    key = json_first_text(
        {sr_user_field(&data, "uniqueId"), lenient::member(data, "uniqueId"), sr_user_field(&data, "userId")});
    if (key.empty()) key = json_first_text({sr_user_field(&data, "nickname"), lenient::member(data, "nickname")});
  } else {
    key = json_first_text(
        {lenient::member(data, "uniqueId"), sr_user_field(&data, "uniqueId"), lenient::member(data, "username")});
    if (key.empty()) key = json_first_text({lenient::member(data, "nickname"), sr_user_field(&data, "nickname")});
  }
  return sr_json_text_field(key);
}

std::optional<std::string> numeric_user_id(const Json& data) {
  std::string id =
      sr_json_text_field(json_first_text({sr_user_field(&data, "userId"), lenient::member(data, "userId")}));
  // "0" and "unknown" name nobody in particular; as aliases they would join unrelated senders into
  // one viewer.
  if (id.empty() || id == "0" || id == "unknown") return std::nullopt;
  return id;
}

bool present(const Json& data, std::string_view key) {
  const Json* v = lenient::member(data, key);
  // An explicit null counts as absent, so gift_coins moves on to its next source.
  return v && !v->is_null();
}

// The gift's coins as a whole number; below 1 credits nothing.
std::int64_t gift_coins(const Json& data) {
  double coins;
  // The first member present decides, even when its value is 0. Without "deltaCoins" and "coins",
  // a "repeatCount" of 5 and a "diamondCount" of 10 give 50; a repeat that is 0 or unreadable
  // gives way to "giftDelta", then to 1.
  if (present(data, "deltaCoins")) {
    coins = sr_json_f64(lenient::member(data, "deltaCoins"));
  } else if (present(data, "coins")) {
    coins = sr_json_f64(lenient::member(data, "coins"));
  } else {
    double repeat = 1;
    for (std::string_view key : {"repeatCount", "giftDelta"}) {
      const double x = sr_json_f64(lenient::member(data, key));
      if (!std::isnan(x) && x != 0) {
        repeat = x;
        break;
      }
    }
    coins = repeat * sr_json_f64(lenient::member(data, "diamondCount"));
  }
  return sr_page_i64(coins);
}

// Folds only A to Z; other bytes, such as those of accented letters, must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

bool join_gift(const Json& settings) {
  if (ascii_iequal(sr_json_text(lenient::member(settings, "targetGiftName")), kJoinGiftName)) return true;
  return sr_json_f64(lenient::member(settings, "targetGiftId")) == kJoinGiftId;
}

// A sum that overflows becomes the largest double, so stored credits stay finite.
double finite_sum(double a, double b) {
  const double s = a + b;
  return std::isfinite(s) ? s : std::numeric_limits<double>::max();
}

// Viewers already in the map are found even when it is full; only a new one is refused, with
// nullptr, which callers have to check. The cast gives each return the same pointer type, as the
// deduced return type requires.
template <typename Map>
auto* entry_for(Map& map, const std::string& key) {
  auto it = map.find(key);
  if (it != map.end()) return &it->second;
  if (map.size() >= kSrGuardMaxViewers) return static_cast<typename Map::mapped_type*>(nullptr);
  return &map.emplace(key, typename Map::mapped_type{}).first->second;
}

// What a live event says, read once for every preset.
struct LiveEntry {
  Kind kind = Kind::Like;
  std::string key;                        // the viewer, as the wheel names them
  std::optional<std::string> numeric_id;  // a gift's sender, for the record's aliases
  std::uint64_t likes = 1;
  std::int64_t coins = 0;
};

std::optional<LiveEntry> read_live_entry(std::string_view event, const Json& data) {
  const std::optional<Kind> kind = kind_of(event);
  if (!kind) return std::nullopt;
  LiveEntry entry;
  entry.kind = *kind;
  entry.key = user_key(*kind, data);
  if (entry.key.empty()) return std::nullopt;
  if (*kind == Kind::Gift) {
    entry.numeric_id = numeric_user_id(data);
    entry.coins = gift_coins(data);
  }
  if (*kind == Kind::Like) {
    // A like event without a usable count still stands for one like.
    entry.likes = std::max<std::uint64_t>(sr_page_u64(sr_json_f64(lenient::member(data, "likeCount"))), 1);
  }
  return entry;
}

// The viewer's key in this record: a gift's numeric id names whoever it
// named first.
std::string viewer_in(SrGuardRecord& r, const LiveEntry& entry) {
  // Only gifts carry a numeric id. If id 55 first came with "ann" and later comes with "ann_new",
  // the later gift still goes to "ann". Once the alias map is full, an unknown id falls back to
  // the event's own key.
  if (!entry.numeric_id) return entry.key;
  if (auto it = r.user_aliases.find(*entry.numeric_id); it != r.user_aliases.end()) return it->second;
  if (r.user_aliases.size() < kSrGuardMaxViewers) r.user_aliases.emplace(*entry.numeric_id, entry.key);
  return entry.key;
}

// The viewer's likes added up; gives the joins they completed.
std::uint64_t count_likes(SrGuardRecord& r, const std::string& user, std::uint64_t likes, const Json& settings) {
  std::uint64_t* counted = entry_for(r.like_totals, user);
  if (!counted) return 0;
  const std::uint64_t prev = *counted;
  const std::uint64_t total = sat::add(prev, likes);
  *counted = total;
  // At least 1, so a setting of 0 or below cannot cause a division by zero.
  const std::uint64_t per_join =
      sat::to_u64(std::max<std::int64_t>(lenient::i64_or(settings, "minLikes", lenient::Int::Setting, 1), 1));
  // Counts the thresholds crossed by this event, so leftover likes carry over: with 100 per join,
  // going from 250 to 310 gives 3 - 2 = 1 join, and going from 250 to 280 gives none.
  return total / per_join - prev / per_join;
}

// Whether the match's settings let this kind of event join the wheel.
bool joins_allowed(const LiveEntry& entry, bool has_match, const Json& settings, std::uint64_t joins) {
  switch (entry.kind) {
    case Kind::Gift: {
      if (!has_match) return true;
      const Json* on_coins = lenient::member(settings, "joinOnCoins");
      // Only an explicit false keeps gifts out; a missing or non-boolean "joinOnCoins" lets them
      // in.
      return !(on_coins && on_coins->is_boolean() && !on_coins->get<bool>());
    }
    case Kind::Follow:
      return !has_match || lenient::flag(settings, "joinOnFollow");
    case Kind::Like:
      // Likes need a completed join even without a match, unlike gifts and follows.
      return joins != 0 && (!has_match || lenient::flag(settings, "joinOnLike"));
  }
  return true;
}

// What the event is worth on the wheel; the unit is the largest minimum bid
// seen, and at least 1.
double credit_amount(const LiveEntry& entry, const SrGuardRecord& r, const Json& settings, std::uint64_t joins) {
  // With a recorded bid of 5 and a "minBid" of 20 the unit is 20, so lowering the setting later
  // does not shrink what a follow or a join is worth once the record holds the higher bid.
  double unit = 1;  // comparisons skip a NaN
  for (double bid : {r.max_min_bid, sr_settings_amount(lenient::member(settings, "minBid"))}) {
    if (bid > unit) unit = bid;
  }
  switch (entry.kind) {
    case Kind::Gift:
      if (entry.coins < 1) return 0;
      // With a unit of 20, a gift of 3 coins is worth 20 when join_gift matches the settings and 3
      // otherwise.
      return join_gift(settings) ? std::max(static_cast<double>(entry.coins), unit) : entry.coins;
    case Kind::Follow:
      return unit;
    case Kind::Like:
      return std::min(static_cast<double>(joins) * unit, std::numeric_limits<double>::max());
  }
  return 0;
}

// Whether the viewer had room for a credit.
bool add_credit(SrGuardRecord& r, const std::string& user, double amount, std::uint64_t now) {
  Credit* credit = entry_for(r.credits, user);
  if (!credit) return false;
  credit->coins = finite_sum(credit->coins, amount);
  credit->gift_total = finite_sum(credit->gift_total, amount);
  credit->max_single = std::max(credit->max_single, amount);
  credit->gifts.emplace_back(now, amount);
  // Only the list of single gifts is cut to the latest kSrCreditGifts; coins and gift_total still
  // include the dropped ones.
  if (credit->gifts.size() > kSrCreditGifts) {
    credit->gifts.erase(credit->gifts.begin(), credit->gifts.end() - static_cast<std::ptrdiff_t>(kSrCreditGifts));
  }
  return true;
}

// A live event in one preset's record. Only a match, or the guard in force,
// gates it by the settings; otherwise it is credited as it comes.
void credit_in_preset(SpinRoyaleState& state, const std::string& token, SrPreset& preset,
                      const LiveEntry& entry, std::uint64_t now) {
  const bool has_match = preset.match.has_value();
  const bool gated = has_match || (state.guard_on && !preset.excluded);
  const Json settings = has_match ? preset.match->settings : sr_effective_settings(state, token);
  // Creating the record changes the preset even if the event is then refused, so the touch cannot
  // wait for a credit.
  if (!preset.guard) sr_touch(state, token, preset);
  SrGuardRecord& r = preset.guard ? *preset.guard : preset.guard.emplace();
  const std::string user = viewer_in(r, entry);

  // Runs before the settings are checked, so likes add to the viewer's total even while likes may
  // not join. Ungated likes are not counted; their 0 joins make them worth nothing below.
  const std::uint64_t joins = entry.kind == Kind::Like && gated ? count_likes(r, user, entry.likes, settings) : 0;
  if (gated && !joins_allowed(entry, has_match, settings, joins)) return;
  // Reached only by events the settings let through, so a refused one does not mark the viewer as
  // seen. A full roster skips the mark but does not stop the credit.
  if (SrGuardRosterEntry* seen = entry_for(r.roster, user)) seen->seen_at = now;
  const double amount = credit_amount(entry, r, settings, joins);
  if (amount > 0 && add_credit(r, user, amount, now)) sr_touch(state, token, preset);
}

}  // namespace

void sr_ingest_event(SpinRoyaleState& state, std::string_view event, const Json& data, std::uint64_t now) {
  const std::optional<LiveEntry> entry = read_live_entry(event, data);
  if (!entry) return;
  for (auto& [token, preset] : state.presets) {
    // A preset the host or its pages have played, or the guard keeps notes on.
    if (!preset.match && !preset.player_sync && !preset.guard) continue;
    credit_in_preset(state, token, preset, *entry, now);
  }
  // Set for each event that could be read, whether or not a preset credited it; an unknown event
  // or one without a viewer returns earlier and changes nothing.
  state.dirty = true;
}

}  // namespace cv
