/*
 * Keeps a list of recorded wheels for each preset, newest first, and prepares its save.
 * sr_history_record_current passes the stored sync to sr_history_record, which turns away empty or
 * unchanged wheels, puts an entry at the front, cuts the list to kSrHistoryLength and queues the
 * save. The saved text is assembled from per-preset pieces kept in the state and has to equal a
 * full write of sr_build_history. On load, sr_restore_history rebuilds the order from the entry
 * ids.
 */
#include "games/spin_royale/history.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "common/lenient_json.h"
#include "games/spin_royale/coerce.h"
#include "games/spin_royale/guard_round.h"
#include "games/spin_royale/kept_update.h"
#include "games/spin_royale/sync_doc.h"

namespace cv {
namespace {

// Keeps the sequence number within the six digits sr_history_id pads to; 999999 is followed by 0.
constexpr std::uint32_t kSeqModulus = 1'000'000;

struct Counts {
  std::uint64_t players = 0;
  std::uint64_t entries = 0;
  double coins = 0;
};

// Players are told apart by user id, else by name; a player's coins are the
// most any of its slices holds, or what it has gathered when that is more.
Counts count_players(const Json& doc) {
  Counts counts;
  const Json* players = lenient::member(doc, "players");
  if (!players || !players->is_array()) return counts;
  std::map<std::string, double, std::less<>> by_key;
  for (const Json& p : *players) {
    const Json* id = lenient::member(p, "userId");
    // A falsy user id, not just a missing one, makes the name the key.
    std::string key = sr_json_text(lenient::truthy(id, lenient::Truth::Script) ? id : lenient::member(p, "name"));
    const Json* coins = lenient::member(p, "coins");
    auto [it, first] = by_key.try_emplace(std::move(key), 0.0);
    if (first) {
      it->second = sr_coin_value(coins);
      continue;
    }
    double v = lenient::truthy(coins, lenient::Truth::Script) ? sr_json_f64(coins) : 0;
    if (std::isinf(v)) v = 0;
    // NaN is carried on explicitly because std::max would keep or drop it depending on argument
    // order. Slices of 10, 25 and 5 give 25; one NaN among them makes the player NaN, which turns
    // the total into 0 below unless a gathered amount replaces it.
    it->second = std::isnan(it->second) || std::isnan(v) ? std::nan("") : std::max(it->second, v);
  }
  if (const Json* acc = lenient::member(doc, "coinAccumulator");
      lenient::truthy(acc, lenient::Truth::Script) && acc->is_object()) {
    for (auto it = acc->begin(); it != acc->end(); ++it) {
      auto counted = by_key.find(it.key());
      const double gathered = sr_coin_value(&it.value());
      // A positive gathered amount replaces the player's slice figure. Keys without a slice on the
      // wheel are passed over, so they add neither players nor coins.
      if (counted != by_key.end() && gathered > 0) counted->second = gathered;
    }
  }
  double sum = 0;
  for (const auto& [key, coins] : by_key) sum += coins;
  counts.players = by_key.size();
  counts.entries = players->size();
  // A total of 12.7 is stored as 12, and a negative or non-finite one as 0.
  counts.coins = std::isfinite(sum) ? std::max(std::floor(sum), 0.0) : 0;
  return counts;
}

// Returns a shared null for a missing member, so that it compares equal to an explicit null and no
// value is copied.
const Json& member_or_null(const Json& item, std::string_view key) {
  static const Json kNull;
  const Json* v = lenient::member(item, key);
  return v ? *v : kNull;
}

bool same_coins(const Json& a, const Json& b) {
  return sr_json_f64_or_zero(lenient::member(a, "coins")) == sr_json_f64_or_zero(lenient::member(b, "coins"));
}

// The lists at `key` (none when not a list) hold the same rows.
template <typename SameRow>
bool same_rows(const Json& a, const Json& b, std::string_view key, SameRow same_row) {
  // Lives as a static so the lambda can return a reference to it; a missing or wrongly typed list
  // then equals an empty one.
  static const Json kNone = Json::array();
  auto list = [key](const Json& doc) -> const Json& {
    const Json* v = lenient::member(doc, key);
    return v && v->is_array() ? *v : kNone;
  };
  const Json& x = list(a);
  const Json& y = list(b);
  return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), same_row);
}

bool same_object(const Json& a, const Json& b) {
  // With equal sizes and names that do not repeat, finding each member of `a` in `b` is enough;
  // `b` cannot hold an extra one.
  if (a.size() != b.size()) return false;
  for (auto it = a.begin(); it != a.end(); ++it) {
    auto other = b.find(it.key());
    if (other == b.end() || !sr_same_json(it.value(), *other)) return false;
  }
  return true;
}

}  // namespace

bool sr_same_json(const Json& a, const Json& b) {
  if (a.is_object() && b.is_object()) return same_object(a, b);
  // Arrays must match element by element in order; only object members may be rearranged, at
  // whatever depth they sit.
  if (a.is_array() && b.is_array()) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sr_same_json);
  }
  return a == b;
}

// Gathers the same parts that sr_same_wheel compares, with the same treatment of missing members,
// unreadable coins and a falsy accumulator. A part added to one has to be added to the other, or
// the two stop agreeing.
Json sr_history_fingerprint(const Json& doc) {
  auto value_or_null = [](const Json& item, std::string_view key) {
    const Json* v = lenient::member(item, key);
    return v ? *v : Json(nullptr);
  };
  Json slices = Json::array();
  if (const Json* players = lenient::member(doc, "players"); players && players->is_array()) {
    for (const Json& p : *players) {
      slices.push_back(Json::array(
          {value_or_null(p, "id"), value_or_null(p, "userId"), sr_json_f64_or_zero(lenient::member(p, "coins"))}));
    }
  }
  Json queue = Json::array();
  if (const Json* pending = lenient::member(doc, "pendingQueue"); pending && pending->is_array()) {
    for (const Json& q : *pending) {
      queue.push_back(Json::array({value_or_null(q, "uniqueId"), sr_json_f64_or_zero(lenient::member(q, "coins"))}));
    }
  }
  const Json* acc = lenient::member(doc, "coinAccumulator");
  Json out = json_object(json_member("p", std::move(slices)),
                         json_member("a", lenient::truthy(acc, lenient::Truth::Script) ? *acc : Json::object()),
                         json_member("q", std::move(queue)));
  return out;
}

// Row order counts, so the same slices in another order make a different wheel. The accumulator is
// compared last but one as a whole object, where a falsy value stands for an empty one.
bool sr_same_wheel(const Json& a, const Json& b) {
  static const Json kNoAccumulator = Json::object();
  auto accumulator = [](const Json& doc) -> const Json& {
    const Json* acc = lenient::member(doc, "coinAccumulator");
    return lenient::truthy(acc, lenient::Truth::Script) ? *acc : kNoAccumulator;
  };
  return same_rows(a, b, "players",
                   [](const Json& p, const Json& q) {
                     return sr_same_json(member_or_null(p, "id"), member_or_null(q, "id")) &&
                            sr_same_json(member_or_null(p, "userId"), member_or_null(q, "userId")) &&
                            same_coins(p, q);
                   }) &&
         sr_same_json(accumulator(a), accumulator(b)) &&
         same_rows(a, b, "pendingQueue", [](const Json& p, const Json& q) {
           return sr_same_json(member_or_null(p, "uniqueId"), member_or_null(q, "uniqueId")) && same_coins(p, q);
         });
}

// The zero padding makes ids sort as text in the order of time and then sequence, which
// sr_restore_history relies on: 1700000000000 and 42 give "1700000000000-000042". Even the largest
// values need 32 characters with the terminator, so 48 are enough.
std::string sr_history_id(std::uint64_t now, std::uint32_t seq) {
  char id[48];
  std::snprintf(id, sizeof id, "%013llu-%06u", static_cast<unsigned long long>(now), static_cast<unsigned>(seq));
  return id;
}

bool sr_history_record(SpinRoyaleState& state, std::string_view token, std::string_view reason, Json snapshot,
                       std::uint64_t now) {
  if (!snapshot.is_object()) return false;
  // A manual save is accepted for whatever sr_sync_is_empty does not call empty; the other reasons
  // need at least one player.
  const bool enough = reason == "manual" ? !sr_sync_is_empty(snapshot) : sr_player_count(snapshot) > 0;
  if (!enough) return false;
  // `snapshot` is this function's own copy, so removing the two members leaves the caller's
  // document as it was.
  snapshot.erase("hydrated");
  snapshot.erase("restoredFromHistory");

  auto& list = sr_preset(state, token).history;
  if (!list.empty() && sr_same_wheel(list.front().snapshot, snapshot)) return false;
  // Has to run before the snapshot is moved into the entry below.
  const Counts counts = count_players(snapshot);
  // Advances only once the wheel is accepted, so a rejected one uses up no number.
  state.history_seq = (state.history_seq + 1) % kSeqModulus;
  SrHistoryEntry entry;
  entry.id = sr_history_id(now, state.history_seq);
  entry.at = now;
  entry.reason = std::string(reason);
  entry.players = counts.players;
  entry.entries = counts.entries;
  entry.coins = counts.coins;
  entry.snapshot = std::move(snapshot);
  list.insert(list.begin(), std::move(entry));
  // The oldest entries sit at the back, so cutting the end drops those.
  if (list.size() > kSrHistoryLength) list.resize(kSrHistoryLength);

  state.history_dirty = true;
  state.history_saved_at = now;
  // Built after the list has changed, so that the save contains the new entry. With persistence
  // off sr_save_history gives nothing to save, though the entry stays in memory.
  state.saves.put(sr_save_history(state, now));
  return true;
}

void sr_history_record_current(SpinRoyaleState& state, std::string_view token, std::string_view reason,
                               std::uint64_t now) {
  if (token.empty() || sr_guard_holding(state, token, now)) return;
  const SrPreset* preset = sr_find_preset(std::as_const(state), token);
  if (!preset || !preset->player_sync) return;
  // Most calls find the wheel already recorded: that is known without a copy.
  if (!preset->history.empty() && sr_same_wheel(preset->history.front().snapshot, *preset->player_sync)) return;
  sr_history_record(state, token, reason, *preset->player_sync, now);
}

SrHistoryFile sr_build_history(const SpinRoyaleState& state, std::uint64_t now) {
  SrHistoryFile file;
  file.saved_at = now;
  for (const auto& [token, preset] : state.presets) {
    if (!preset.history.empty()) file.rings.emplace(token, preset.history);
  }
  return file;
}

StoreText sr_history_pieces(SpinRoyaleState& state, std::uint64_t now) {
  sr_update_kept(state, &SrKeptFiles::history, &SrSaveMarks::history_listed,
                 [](std::string_view token, const SrPreset& preset) {
                   KeptEntries::Entries out;
                   // A preset without history yields no entry, just as sr_build_history leaves it
                   // out; otherwise the two texts would differ and the assert in sr_save_history
                   // would fail.
                   if (!preset.history.empty()) out[0] = sr_history_entry(token, preset.history);
                   return out;
                 });
  return serialize_sr_history(state.kept.history.entries.pieces(0), now);
}

std::string sr_history_text(SpinRoyaleState& state, std::uint64_t now) {
  return sr_history_pieces(state, now).joined();
}

std::optional<StoreSave> sr_save_history(SpinRoyaleState& state, std::uint64_t now) {
  if (!state.persistence_on) return std::nullopt;
  StoreText text = sr_history_pieces(state, now);
  // Debug builds write the whole file afresh and compare, which catches a preset whose kept piece
  // is stale. With NDEBUG neither text is built for this.
  assert(text.joined() == serialize_snapshot(sr_build_history(state, now)) && "a preset changed without a touch");
  return StoreSave{kSpinRoyaleHistoryStore, std::move(text), now};
}

void sr_restore_history(SpinRoyaleState& state, const std::optional<SrHistoryFile>& file) {
  if (!file) return;
  for (const auto& [token, saved] : file->rings) {
    if (saved.empty()) continue;
    std::vector<SrHistoryEntry> list = saved;
    // Ids compare as text, highest first, so the newest entry leads whatever order the file had.
    // This must come before the cut to length, which would otherwise drop entries by file
    // position.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.id > b.id; });
    if (list.size() > kSrHistoryLength) list.resize(kSrHistoryLength);
    SrPreset& preset = sr_preset(state, token);
    preset.history = std::move(list);
    preset.host_named = true;
  }
}

}  // namespace cv
