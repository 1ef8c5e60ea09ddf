#include "games/spin_royale/intake.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>

#include "common/lenient_json.h"
#include "games/js_coerce.h"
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
  if (id.empty() || id == "0" || id == "unknown") return std::nullopt;
  return id;
}

bool present(const Json& data, std::string_view key) {
  const Json* v = lenient::member(data, key);
  return v && !v->is_null();
}

// The gift's coins as a whole number; below 1 credits nothing.
std::int64_t gift_coins(const Json& data) {
  double coins;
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

double finite_sum(double a, double b) {
  const double s = a + b;
  return std::isfinite(s) ? s : std::numeric_limits<double>::max();
}

template <typename Map>
auto* entry_for(Map& map, const std::string& key) {
  auto it = map.find(key);
  if (it != map.end()) return &it->second;
  if (map.size() >= kSrGuardMaxViewers) return static_cast<typename Map::mapped_type*>(nullptr);
  return &map.emplace(key, typename Map::mapped_type{}).first->second;
}

}  // namespace

void sr_ingest_event(SpinRoyaleState& state, std::string_view event, const Json& data, std::uint64_t now) {
  const std::optional<Kind> kind = kind_of(event);
  if (!kind) return;
  const std::string key = user_key(*kind, data);
  if (key.empty()) return;
  const std::optional<std::string> numeric_id = *kind == Kind::Gift ? numeric_user_id(data) : std::nullopt;

  std::uint64_t likes = 1;
  if (*kind == Kind::Like) {
    likes = std::max<std::uint64_t>(sr_page_u64(sr_json_f64(lenient::member(data, "likeCount"))), 1);
  }
  const std::int64_t coins = *kind == Kind::Gift ? gift_coins(data) : 0;

  for (auto& [token, preset] : state.presets) {
    // A preset the host or its pages have played, or the guard keeps notes on.
    if (!preset.match && !preset.player_sync && !preset.guard) continue;
    const bool active = state.guard_on && !preset.excluded;
    const bool has_match = preset.match.has_value();
    const Json settings = has_match ? preset.match->settings : sr_effective_settings(state, token);
    if (!preset.guard) preset.touch();
    SrGuardRecord& r = preset.guard ? *preset.guard : preset.guard.emplace();

    std::string user = key;
    if (numeric_id) {
      if (auto it = r.user_aliases.find(*numeric_id); it != r.user_aliases.end()) {
        user = it->second;
      } else if (r.user_aliases.size() < kSrGuardMaxViewers) {
        r.user_aliases.emplace(*numeric_id, key);
      }
    }

    std::uint64_t joins = 0;
    const bool gated = has_match || active;
    if (*kind == Kind::Like && gated) {
      if (std::uint64_t* counted = entry_for(r.like_totals, user)) {
        const std::uint64_t prev = *counted;
        const std::uint64_t total = sat::add(prev, likes);
        *counted = total;
        const std::uint64_t per_join =
            sat::to_u64(std::max<std::int64_t>(lenient::i64_or(settings, "minLikes", lenient::Int::Setting, 1), 1));
        joins = total / per_join - prev / per_join;
      }
    }
    if (gated) {
      if (*kind == Kind::Gift && has_match) {
        const Json* on_coins = lenient::member(settings, "joinOnCoins");
        if (on_coins && on_coins->is_boolean() && !on_coins->get<bool>()) continue;
      }
      if (*kind == Kind::Follow && has_match && !lenient::flag(settings, "joinOnFollow")) continue;
      if (*kind == Kind::Like && (joins == 0 || (has_match && !lenient::flag(settings, "joinOnLike")))) continue;
    }

    if (SrGuardRosterEntry* seen = entry_for(r.roster, user)) seen->seen_at = now;
    double unit = 1;  // comparisons skip a NaN
    for (double bid : {r.max_min_bid, sr_settings_amount(lenient::member(settings, "minBid"))}) {
      if (bid > unit) unit = bid;
    }

    double amount = 0;
    switch (*kind) {
      case Kind::Gift:
        if (coins >= 1) amount = join_gift(settings) ? std::max(static_cast<double>(coins), unit) : coins;
        break;
      case Kind::Follow:
        amount = unit;
        break;
      case Kind::Like:
        amount = std::min(static_cast<double>(joins) * unit, std::numeric_limits<double>::max());
        break;
    }
    if (!(amount > 0)) continue;
    Credit* credit = entry_for(r.credits, user);
    if (!credit) continue;
    preset.touch();
    credit->coins = finite_sum(credit->coins, amount);
    credit->gift_total = finite_sum(credit->gift_total, amount);
    credit->max_single = std::max(credit->max_single, amount);
    credit->gifts.emplace_back(now, amount);
    if (credit->gifts.size() > kSrCreditGifts) {
      credit->gifts.erase(credit->gifts.begin(), credit->gifts.end() - static_cast<std::ptrdiff_t>(kSrCreditGifts));
    }
  }
  state.dirty = true;
}

}  // namespace cv
