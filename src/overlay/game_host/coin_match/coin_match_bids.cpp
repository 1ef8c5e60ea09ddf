/*
 * Turns live gift and chat events into changes of the Coin Match records and a list of outputs for
 * the runner. A gift is read into plain fields and priced against the streak and message-id books
 * of the local overlay state, and its coins then go to every match that takes bids. A chat line is
 * matched to the open winner cards, which gives chat lines and, when it holds a keyword, points
 * and a vouch. These steps take the time as an argument and never wait. The two coroutines at the
 * end run them on the server state and only then await the outputs.
 */
#include "overlay/game_host/coin_match/coin_match_bids.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "common/ascii_text.h"
#include "common/clock.h"
#include "common/js_number.h"
#include "common/json_reader.h"
#include "common/lenient_json.h"
#include "common/saturating.h"
#include "common/text.h"
#include "common/utf8.h"
#include "common/lenient_js.h"
#include "overlay/game_host/dispatch.h"
#include "overlay/game_host/live/live_fields.h"
#include "overlay/game_host/tick/tick_games.h"

namespace cv::overlay::game {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kCoinMatchType = "COIN_MATCH";
constexpr std::size_t kVouchPieces = 5;

// A gift's integers: JSON numbers, a fraction truncated toward zero.
std::optional<std::int64_t> gift_int(const Json& gift, std::string_view key) {
  const Json* v = lenient::member(gift, key);
  // A number written as a string counts as absent here, unlike in `group_id`, which reads digits.
  if (!v || !v->is_number()) return std::nullopt;
  return lenient::to_i64(v, lenient::Int::Setting);
}

// The number 42 and the string "42" give the same id, so the form a gift arrives in doesn't matter
// for the repeat check. Zero, a negative number, "" and "0" mean no id, and such a gift is never
// seen as a repeat.
std::optional<std::string> msg_id_text(const Json& gift) {
  const Json* v = lenient::member(gift, "msgId");
  if (!v) return std::nullopt;
  // Unsigned values are read on their own so that ids above the signed 64-bit range keep their
  // exact digits.
  if (v->is_number_unsigned()) {
    const auto id = v->get<std::uint64_t>();
    return id > 0 ? std::optional(std::to_string(id)) : std::nullopt;
  }
  if (v->is_number()) {
    auto id = lenient::to_i64(v, lenient::Int::Setting);
    return id && *id > 0 ? std::optional(std::to_string(*id)) : std::nullopt;
  }
  if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    if (!s.empty() && s != "0") return s;
  }
  return std::nullopt;
}

// Takes an unsigned JSON number or a string made up of digits alone; "7a", "" and a negative
// number give nothing.
std::optional<std::uint64_t> group_id(const Json& gift) {
  const Json* v = lenient::member(gift, "groupId");
  std::optional<std::uint64_t> id;
  if (v && v->is_number_unsigned()) {
    id = v->get<std::uint64_t>();
  } else if (v && v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    std::uint64_t n = 0;
    bool ok = !s.empty();
    for (char c : s) {
      // Tests for overflow before multiplying. With 1844674407370955161 read so far, a next digit
      // of 5 lands exactly on the largest value and passes, while a 6 is refused.
      if (!ascii::is_digit(c) || n > (sat::kU64Max - static_cast<unsigned>(c - '0')) / 10) {
        ok = false;
        break;
      }
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (ok) id = n;
  }
  // Zero becomes "no group", which leaves 0 free as the mark `store_streak` writes for a streak
  // without one.
  if (id == 0u) return std::nullopt;
  return id;
}

// The text becomes part of the streak key, so the number 5655 and the string "5655" must come out
// alike. Gifts without an id share "0".
std::string gift_id_text(const Json& gift) {
  const Json* v = lenient::member(gift, "giftId");
  if (!v || v->is_null()) return "0";
  if (v->is_string()) return v->get<std::string>();
  if (v->is_boolean()) return v->get<bool>() ? "true" : "false";
  if (v->is_number()) return js_number_to_string(v->get<double>());
  return v->dump();
}

// The end of a streak is true, the number 1 or the string "1"; the string "true" doesn't count.
bool streak_end_flag(const Json& gift) {
  const Json* v = lenient::member(gift, "repeatEnd");
  if (!v) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() == 1;
  return v->is_string() && v->get_ref<const std::string&>() == "1";
}

// One streak per user and gift, for example "_123_5655". The group is left out of the key and kept
// in a parallel map, so a new group of the same gift finds the old entry and can replace it.
std::string streak_key(const GiftFields& g) {
  std::string user = "unknown";
  if (g.user_id) {
    user = *g.user_id;
  } else if (g.unique_id) {
    user = *g.unique_id;
  }
  return "_" + user + "_" + g.gift_id;
}

bool msg_id_seen(const LocalOverlayState& local, const std::optional<std::string>& id) {
  return id && local.seen_gift_msg_ids.contains(*id);
}

// False when the id had been seen; records it otherwise.
bool first_sight(LocalOverlayState& local, const std::optional<std::string>& id, std::uint64_t now) {
  if (!id) return true;
  // An id that is already known keeps its first time, so repeats don't make it look younger when
  // the oldest entries are dropped.
  if (!local.seen_gift_msg_ids.try_emplace(*id, now).second) return false;
  live::keep_newest(local.seen_gift_msg_ids, kMaxSeenGiftMsgIds, [](std::uint64_t at) { return at; });
  return true;
}

// The two maps share their keys, so an entry has to leave both together.
void forget_streak(LocalOverlayState& local, const std::string& key) {
  local.gift_streaks.erase(key);
  local.gift_streak_groups.erase(key);
}

void store_streak(LocalOverlayState& local, const std::string& key, std::uint64_t group, std::int64_t count,
                  std::uint64_t now) {
  local.gift_streak_groups.insert_or_assign(key, std::to_string(group));
  local.gift_streaks.insert_or_assign(key, GiftStreak{count, now});
  if (local.gift_streaks.size() <= kMaxGiftStreaks) return;
  live::keep_newest(local.gift_streaks, kMaxGiftStreaks, [](const GiftStreak& s) { return s.at; });
  // The trim above touches only the counts; this sweep removes the groups whose streak went with
  // it.
  for (auto it = local.gift_streak_groups.begin(); it != local.gift_streak_groups.end();) {
    it = local.gift_streaks.contains(it->first) ? std::next(it) : local.gift_streak_groups.erase(it);
  }
}

// A tick of a running streak: only what it adds to the count already seen.
std::int64_t streak_tick_coins(LocalOverlayState& local, const GiftFields& g, std::int64_t count,
                               std::int64_t diamonds, std::uint64_t now) {
  // A tick looks its id up but doesn't record it. If it did, an end event with the same id would
  // be taken for a repeat, and the streak would stay open.
  if (msg_id_seen(local, g.msg_id)) return 0;
  const std::string key = streak_key(g);
  auto streak = local.gift_streaks.find(key);
  auto stored_group = local.gift_streak_groups.find(key);
  // `gift_coins` puts 1 in place of a missing count; asking for the field itself keeps that 1 from
  // passing as the first tick of a new streak.
  const bool first_tick = count == 1 && g.repeat_count.has_value();
  bool restarts = first_tick;
  // Within the same group a count of 1 may be a late tick, so it restarts the streak only after a
  // pause. With 5 stored at 10000 ms, a 1 at 11000 adds nothing, while a 1 at 12000 starts over
  // and adds one gift.
  if (g.group_id && stored_group != local.gift_streak_groups.end() && stored_group->second == std::to_string(*g.group_id)) {
    restarts = first_tick && (streak == local.gift_streaks.end() || streak->second.count == 0 ||
                              sat::sub_floor0(now, streak->second.at) >= kStreakRestartAfterMs);
  }
  // Without a message id, a second count of 1 after a stored 1 can't be told from a repeat, so the
  // entry stays and the tick adds nothing.
  if (restarts && streak != local.gift_streaks.end() && (g.msg_id || streak->second.count >= 2)) {
    local.gift_streaks.erase(streak);
    streak = local.gift_streaks.end();
  }
  const std::int64_t stored = streak == local.gift_streaks.end() ? 0 : streak->second.count;
  // Counts of 1, 3 and 7 at 10 diamonds add 10, 20 and 40 coins, which is 70 in all, the worth of
  // 7 gifts.
  const std::int64_t added = sat::sub(count, stored);
  // An equal or lower count leaves the entry as it was, so a late tick can't lower the base and
  // have gifts counted twice.
  if (added < 1) return 0;
  store_streak(local, key, g.group_id.value_or(0), count, now);
  return sat::mul(added, diamonds);
}

// Pays what the ticks have not paid yet and closes the streak. After ticks up to 7, an end at 9
// with 10 diamonds adds 20 coins, and an end at 7 adds none. With no earlier tick the whole count
// is paid.
std::int64_t streak_end_coins(LocalOverlayState& local, const GiftFields& g, std::int64_t count,
                              std::int64_t diamonds, std::uint64_t now) {
  if (!first_sight(local, g.msg_id, now)) return 0;
  const std::string key = streak_key(g);
  auto streak = local.gift_streaks.find(key);
  const bool had_streak = streak != local.gift_streaks.end();
  const std::int64_t stored = had_streak ? streak->second.count : 0;
  // Forgotten whether or not coins are due, so the next streak of this gift counts from zero.
  forget_streak(local, key);
  const std::int64_t added = sat::sub(count, stored);
  if (added >= 1) return sat::mul(added, diamonds);
  return had_streak ? 0 : sat::mul(count, diamonds);
}

// 32-bit FNV-1a that mixes whole UTF-16 units rather than bytes; for ASCII text the two are the
// same. The multiplication relies on unsigned wrap-around.
std::uint32_t fnv1a_utf16(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  auto mix = [&hash](std::uint32_t unit) {
    hash ^= unit;
    hash *= 16777619u;
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = utf8::next(text, pos);
    if (cp >= 0x10000) {
      // A code point above the 16-bit range is mixed as its surrogate pair: U+1F600 becomes
      // 0xD83D, then 0xDE00.
      cp -= 0x10000;
      mix(0xD800 + (cp >> 10));
      mix(0xDC00 + (cp & 0x3FF));
    } else {
      mix(cp);
    }
  }
  return hash;
}

// A tier without the member, or with null, is off. Among strings only "false" and "0" switch it
// off, and an object or array counts as on.
bool tier_enabled(const Json* v) {
  if (!v || v->is_null()) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() != 0;
  if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    return s != "false" && s != "0";
  }
  return true;
}

// Keeps a preset in the list once, however many gifts arrive before the list is used.
void mark_changed(CoinMatchBundle& coin, const std::string& token) {
  if (std::find(coin.changed.begin(), coin.changed.end(), token) == coin.changed.end()) coin.changed.push_back(token);
}

// Ending still takes bids as long as the match is neither frozen nor paused; Ended does not. The
// switch has no default, so a compiler can warn when a phase is added.
bool takes_bids(const CoinMatchState& m) {
  if (!m.running || m.type != kCoinMatchType || m.frozen || m.paused) return false;
  switch (m.phase) {
    case CoinMatchPhase::Active:
    case CoinMatchPhase::SnipeDelay:
    case CoinMatchPhase::Ending:
    case CoinMatchPhase::TieOvertime: return true;
    case CoinMatchPhase::Idle:
    case CoinMatchPhase::Ended: return false;
  }
  return false;
}

// True the first time the bidder reaches the minimum in this match. A bidder
// new to the match starts afresh, so each preset's set stays within the
// match's participants.
bool qualifies_now(LocalOverlayState& local, const CoinMatchBundle& coin, const CoinMatchState& m,
                   const std::string& token, const std::string& key, bool new_bidder, std::int64_t min_bid,
                   std::int64_t coins) {
  auto set = local.qualified_bidders.find(token);
  if (new_bidder && set != local.qualified_bidders.end()) set->second.erase(key);
  // `coins` is the bidder's total, not the one gift. With a minimum of 100, gifts of 60 and 50
  // qualify on the second, and a third gift returns false because the key is already in the set. A
  // minimum below 1 qualifies nobody.
  if (min_bid < 1 || coins < min_bid) return false;
  if (set == local.qualified_bidders.end()) {
    // Sets of matches that are gone are swept when a new set is about to be made, which bounds the
    // map by the number of matches.
    std::erase_if(local.qualified_bidders, [&](const auto& e) { return !coin.matches.contains(e.first); });
    set = local.qualified_bidders.try_emplace(token).first;
  }
  if (!set->second.insert(key).second) return false;
  // More keys than participants means some are left from an earlier round. The bidder has to be
  // among the participants before this call, or the sweep would remove the key just added.
  if (set->second.size() > m.participants.size()) {
    std::erase_if(set->second, [&](const std::string& k) { return m.participants.find(k) == nullptr; });
  }
  return true;
}

// The message cut into at most `kVouchPieces` pieces at white space; the last
// piece holds the rest.
std::vector<std::string_view> vouch_pieces(std::string_view message) {
  // "a b c d e f" gives "a", "b", "c", "d" and "e f". Two spaces in a row make an empty piece that
  // uses up one of the five. The views point into `message`, which has to outlive them.
  std::vector<std::string_view> pieces;
  const std::string_view text = trim_unicode(message);
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < text.size() && pieces.size() + 1 < kVouchPieces) {
    // `next` moves `pos` past the character, so its start is kept to leave a space of several
    // bytes out of both pieces.
    const std::size_t at = pos;
    if (is_unicode_white_space(utf8::next(text, pos))) {
      pieces.push_back(text.substr(start, at - start));
      start = pos;
    }
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

// v, o+, u+, c+, h+.
bool loose_vouch(std::string_view word) {
  // "voouuchhh" passes. "vouches" fails because letters remain at the end, and "vvouch" because
  // the v may not repeat.
  std::size_t i = 0;
  if (i >= word.size() || word[i] != 'v') return false;
  ++i;
  for (char c : std::string_view("ouch")) {
    const std::size_t from = i;
    while (i < word.size() && word[i] == c) ++i;
    if (i == from) return false;
  }
  return i == word.size();
}

// A chat event in the form used to match it with winner cards. An empty string stands for a
// missing id, so the ids are checked for that before they are compared.
struct Chatter {
  std::string unique_id;
  std::string user_id;
  std::optional<std::string> nickname;
  std::optional<std::string> avatar;
  std::string message;
  std::string username;  // lower case
};

Chatter read_chatter(const Json& chat) {
  Chatter c;
  c.unique_id = live::text(chat, "uniqueId").value_or("");
  c.user_id = live::text(chat, "userId").value_or("");
  c.nickname = live::text(chat, "nickname");
  c.avatar = live::text(chat, "profilePictureUrl");
  auto comment = live::text(chat, "comment");
  c.message = comment ? *comment : live::text(chat, "message").value_or("");
  // Falls back to the user id; with neither, the name stays empty and `coin_match_chat` drops the
  // event.
  c.username = ascii::lowered(c.unique_id.empty() ? c.user_id : c.unique_id);
  return c;
}

// The user id decides when it matches, otherwise the name, ignoring ASCII case. The check for an
// empty id keeps a chatter without one from matching a winner without one.
bool card_names(const CoinMatchSideState::WinnerCard& card, const Chatter& c) {
  return (!c.user_id.empty() && card.winner.id == c.user_id) || ascii::lowered(card.winner.username) == c.username;
}

std::string nonempty_or(const std::optional<std::string>& text, const std::string& fallback) {
  return text && !text->empty() ? *text : fallback;
}

// A card is still open at the very millisecond of `window_until`. That time also tells one card of
// a preset from the next, so a chat name goes when its card is gone or was replaced by one with
// another end.
void drop_ended_cards(LocalOverlayState& local, std::uint64_t now) {
  auto& cards = local.coin.winner_cards;
  std::erase_if(cards, [&](const auto& e) { return e.second.window_until < now; });
  std::erase_if(local.winner_chat_names, [&](const auto& e) {
    auto card = cards.find(e.first);
    return card == cards.end() || card->second.window_until != e.second.window_until;
  });
}

// The nickname the winner first chatted under on this card; "" until then.
std::string card_chat_name(LocalOverlayState& local, const std::string& token,
                           const CoinMatchSideState::WinnerCard& card, const Chatter& c) {
  // The first nickname stays for the life of the card, even if the winner changes it between two
  // messages.
  auto it = local.winner_chat_names.find(token);
  if (it != local.winner_chat_names.end() && it->second.window_until == card.window_until &&
      !it->second.nickname.empty()) {
    return it->second.nickname;
  }
  if (!c.nickname || c.nickname->empty()) return {};
  local.winner_chat_names.insert_or_assign(token, WinnerChatName{card.window_until, *c.nickname});
  return *c.nickname;
}

void credit_chat_vouch(CoinMatchBundle& coin, const std::string& token, const CoinMatchSideState::WinnerCard& card) {
  auto it = coin.matches.find(token);
  if (it == coin.matches.end()) return;
  CoinMatchState& m = it->second;
  // A match in its closing phases keeps the vouch counts it has, and no state push is asked for.
  if (m.phase == CoinMatchPhase::Ending || m.phase == CoinMatchPhase::Ended) return;
  CoinMatchParticipant* p = m.participants.find(card.winner.id);
  if (!p) {
    // The participant may be stored under a key other than the winner's id, so the user name is
    // the second way to find them.
    for (auto& [key, candidate] : m.participants) {
      if (candidate.username == card.winner.username) {
        p = &candidate;
        break;
      }
    }
  }
  if (p) p->vouches = sat::add(p->vouches.value_or(0), std::int64_t{1});
  mark_changed(coin, token);
}

}  // namespace

GiftFields read_gift_fields(const Json& gift) {
  GiftFields g;
  g.msg_id = msg_id_text(gift);
  g.user_id = live::text(gift, "userId");
  g.unique_id = live::text(gift, "uniqueId");
  g.nickname = live::text(gift, "nickname");
  g.avatar = live::text(gift, "profilePictureUrl");
  g.gift_type = gift_int(gift, "giftType");
  g.diamonds = gift_int(gift, "diamondCount");
  g.repeat_count = gift_int(gift, "repeatCount");
  g.group_id = group_id(gift);
  g.gift_id = gift_id_text(gift);
  g.streak_end = streak_end_flag(gift);
  return g;
}

// Call this once per gift: it updates the books, so a second call for the same gift can return 0.
// Type 1 is handled as a streak; any other type is paid at once, guarded by its message id alone.
std::int64_t gift_coins(LocalOverlayState& local, const GiftFields& g, std::uint64_t now) {
  // A missing or zero count is one gift. Missing diamonds make the gift worth nothing, but the
  // books are still updated.
  const std::int64_t count = g.repeat_count && *g.repeat_count != 0 ? *g.repeat_count : 1;
  const std::int64_t diamonds = g.diamonds.value_or(0);
  if (g.gift_type == 1) {
    return g.streak_end ? streak_end_coins(local, g, count, diamonds, now)
                        : streak_tick_coins(local, g, count, diamonds, now);
  }
  if (!first_sight(local, g.msg_id, now)) return 0;
  return sat::mul(count, diamonds);
}

CoinMatchOutputs coin_match_gift_bid(CoinMatchBundle& coin, LocalOverlayState& local, const Json& gift,
                                     std::uint64_t now) {
  const GiftFields g = read_gift_fields(gift);
  // The same key finds the participant in every match. A gift with neither id is dropped before
  // the books change.
  const std::string key = g.user_id && !g.user_id->empty() ? *g.user_id : g.unique_id.value_or("");
  if (key.empty()) return {};
  const std::string& shown_id = g.unique_id && !g.unique_id->empty() ? *g.unique_id : key;
  const std::string username = ascii::lowered(shown_id);
  const std::string display = g.nickname ? *g.nickname : shown_id;

  // Priced once ahead of the loop, so each match gets the same coins from a single pass through
  // the books.
  const std::int64_t coins = gift_coins(local, g, now);
  // Exactly 500,000 coins still bid. A larger gift is dropped, though its message id or streak is
  // already recorded.
  if (coins < 1 || coins > kMaxGiftBidCoins) return {};

  CoinMatchOutputs out;
  const std::string bid_id = g.msg_id ? *g.msg_id : std::to_string(now);
  for (auto& [token, m] : coin.matches) {
    if (!takes_bids(m)) continue;
    CoinMatchParticipant* p = m.participants.find(key);
    const bool new_bidder = p == nullptr;
    const std::int64_t min_bid = coin_match_min_bid(m.settings);
    std::optional<std::string> sound = bid_sound_url(m.settings, key, coins, bid_id);
    if (new_bidder) {
      p = &m.participants[key];
      *p = CoinMatchParticipant{std::nullopt, username, display, g.avatar, coins};
    } else {
      // A gift without a nickname or avatar leaves the ones shown so far.
      if (g.nickname) p->display_name = *g.nickname;
      if (g.avatar) p->avatar = *g.avatar;
      p->coins = sat::add(p->coins, coins);
    }
    m.total_coins = sat::add(m.total_coins, coins);
    mark_changed(coin, token);
    // Comes after the participant and their new total are stored, because it reads both.
    const bool qualified = qualifies_now(local, coin, m, token, key, new_bidder, min_bid, p->coins);
    const std::string shown = p->display_name.value_or(display);
    out.push_back(coin_match::Bid{token, key, username, username, shown, shown, g.avatar, g.avatar, std::move(sound),
                                  coins, p->coins, now, qualified});
    // Counts are asked for once per newcomer and match; later gifts of the same bidder don't ask
    // again.
    if (local.cloud_vouch_enabled && new_bidder) out.push_back(coin_match::VouchCountsRequest{token, key, username});
  }
  return out;
}

// Returns the chat lines of all matching cards first, then the points, then at most one cloud
// request.
CoinMatchOutputs coin_match_chat(CoinMatchBundle& coin, LocalOverlayState& local, const Json& chat,
                                 std::uint64_t now) {
  const Chatter c = read_chatter(chat);
  if (c.username.empty() || c.message.empty()) return {};
  const bool vouch = message_carries_vouch(c.message, local.chat_vouch_keywords);
  drop_ended_cards(local, now);

  CoinMatchOutputs out;
  for (const auto& [token, card] : local.coin.winner_cards) {
    if (!card_names(card, c)) continue;
    std::string chat_name = card_chat_name(local, token, card, c);
    if (now > card.window_until) continue;
    out.push_back(coin_match::ChatLine{token, token, c.username, nonempty_or(c.nickname, card.winner.display),
                                       std::move(chat_name), c.message, now});
  }
  if (!vouch) return out;

  for (const auto& [token, card] : local.coin.winner_cards) {
    if (now > card.window_until || !card_names(card, c) || card.coins < kChatVouchMinWinnerCoins) continue;
    // The throttle is per preset and chatter, so a winner with cards on two presets earns a point
    // on each.
    const std::string mark = token + ":" + (c.user_id.empty() ? c.username : c.user_id);
    auto last = local.chat_vouch_marks.find(mark);
    // After a counted vouch at 1000 ms, one at 9000 is skipped and one at 11000 counts. A skipped
    // vouch doesn't move the mark, so steady repeating can't stretch the wait.
    if (last != local.chat_vouch_marks.end() && sat::sub_floor0(now, last->second) < kChatVouchThrottleMs) continue;
    local.chat_vouch_marks.insert_or_assign(mark, now);
    std::erase_if(local.chat_vouch_marks, [&](const auto& e) { return sat::sub_floor0(now, e.second) >= kChatVouchMarkKeptMs; });
    out.push_back(coin_match::PointsAwarded{token, c.username, nonempty_or(c.nickname, c.username),
                                            c.avatar.value_or(""), 1});
    credit_chat_vouch(coin, token, card);
  }
  // Sent for any chatter with a keyword, winner or not, and also when the throttle above withheld
  // the point.
  if (local.cloud_vouch_enabled) {
    out.push_back(coin_match::ChatVouchRequest{local.coin.streamer_username.value_or(""), c.user_id, c.username,
                                               c.nickname, c.avatar, c.message});
  }
  return out;
}

// Each piece is lowered and stripped of everything but a to z at both ends: "#Vouch!!" becomes
// "vouch". Characters between letters stay, so "vou-ch" doesn't match. Keywords have to be in
// lower case already, as `vouch_keywords_from` makes them.
bool message_carries_vouch(std::string_view message, const std::vector<std::string>& keywords) {
  for (std::string_view piece : vouch_pieces(message)) {
    const std::string lower = ascii::lowered(piece);
    const std::size_t first = lower.find_first_of("abcdefghijklmnopqrstuvwxyz");
    if (first == std::string::npos) continue;
    const std::size_t last = lower.find_last_of("abcdefghijklmnopqrstuvwxyz");
    const std::string_view word = std::string_view(lower).substr(first, last - first + 1);
    for (const std::string& keyword : keywords) {
      // Stretched spellings count only while "vouch" itself is in the list.
      if (word == keyword || (keyword == "vouch" && loose_vouch(word))) return true;
    }
  }
  return false;
}

std::optional<std::string> bid_sound_url(const Json& settings, std::string_view bidder_key, std::int64_t coins,
                                         std::string_view bid_id) {
  const Json* tiers = lenient::member(settings, "bidSoundTiers");
  // Holds the tiers when the setting is JSON text. The candidates point into it, so it has to live
  // until the URL is read.
  std::optional<Json> parsed;
  if (tiers && tiers->is_string()) {
    parsed = json::parse(tiers->get_ref<const std::string&>());
    tiers = parsed ? &*parsed : nullptr;
  }
  if (!tiers || !tiers->is_array()) return std::nullopt;

  std::vector<const Json*> candidates;
  double best = 0;
  for (const Json& tier : *tiers) {
    if (!lenient::truthy(&tier, lenient::Truth::Script) || !tier_enabled(lenient::member(tier, "enabled")) ||
        !lenient::truthy(lenient::member(tier, "url"), lenient::Truth::Script)) {
      continue;
    }
    const double min_coins = js_to_number(lenient::member(tier, "minCoins"));
    // A comparison with NaN is false, so a minimum that is no positive number becomes 0 and fits
    // every gift.
    const double threshold = min_coins > 0 ? min_coins : 0;
    if (threshold > static_cast<double>(coins)) continue;
    // Keeps the tiers with the highest minimum the gift reaches. With minimums 0, 100, 100 and
    // 500, a gift of 250 leaves both tiers of 100. The test for an empty list lets in a first tier
    // of 0, which isn't above the starting `best`.
    if (candidates.empty() || threshold > best) {
      candidates.assign(1, &tier);
      best = threshold;
    } else if (threshold == best) {
      candidates.push_back(&tier);
    }
  }
  if (candidates.empty()) return std::nullopt;
  const Json* chosen = candidates.front();
  if (candidates.size() > 1) {
    // The seed reads like "123:250:987": bidder, coins, bid id. The same bid picks the same tier
    // as long as the tied tiers keep their order.
    const std::string seed = std::string(bidder_key) + ":" + js_number_to_string(static_cast<double>(coins)) + ":" +
                             std::string(bid_id);
    chosen = candidates[fnv1a_utf16(seed) % candidates.size()];
  }
  const Json* url = lenient::member(*chosen, "url");
  if (!url) return std::nullopt;
  return js_to_string(*url);
}

// The books and matches change in one stretch without a suspension, so no other coroutine on the
// same thread sees them half done. The awaitable starts only when awaited, so `gift` has to stay
// alive until then.
asio::awaitable<void> take_gift_bid(OverlayServerState& state, const Json& gift) {
  CoinMatchOutputs outputs;
  {
    auto& coin = state.coin_match;
    auto& local = state.local_overlay;
    outputs = coin_match_gift_bid(coin, local, gift, game_now(state));
  }
  co_await run_coin_match_outputs(state, std::move(outputs));
}

asio::awaitable<void> take_coin_match_chat(OverlayServerState& state, const Json& chat) {
  CoinMatchOutputs outputs;
  {
    auto& coin = state.coin_match;
    auto& local = state.local_overlay;
    // Everything needed from `chat` is copied into the outputs here, before the first wait.
    outputs = coin_match_chat(coin, local, chat, game_now(state));
  }
  co_await run_coin_match_outputs(state, std::move(outputs));
}

}  // namespace cv::overlay::game
