/*
 * Reads a page's sync document: the phase of its round, who is on the wheel or waiting, the
 * slices, and which spending was added by hand. The functions keep no state and return values of
 * their own, not pointers into the document; a list or map that is absent or of the wrong type
 * reads as having nothing in it. Slice ids come from sr_wheel_slices, and both cutting functions
 * depend on its order and numbering.
 */
#include "games/spin_royale/sync_doc.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "common/json_writer.h"
#include "common/lenient_json.h"
#include "common/lenient_js.h"
#include "games/spin_royale/coerce.h"

namespace cv {
namespace {

constexpr std::string_view kManualPrefix = "manual_";

const Json* players_of(const Json& doc) {
  const Json* players = lenient::member(doc, "players");
  return players && players->is_array() ? players : nullptr;
}

bool non_empty_array(const Json* v) { return v && v->is_array() && !v->empty(); }

// A slice's id or owner as text: arrays and objects by their JSON text.
std::string slice_text(const Json* v) {
  if (v && (v->is_array() || v->is_object())) return json::dump(*v);
  return sr_json_text(v);
}

std::string trimmed_text(const Json* v) { return sr_json_text_field(sr_json_text(v)); }

// A number member only; texts are not read here.
double number_member(const Json* object, std::string_view key) {
  return json_f64_finite_or_zero(lenient::member(object, key));
}

// Number members of a spending map looked up by key many times over: an
// object's find walks its members in order, which over a wheel of hundreds
// of viewers would cost the square of its size.
class NumberMembers {
 public:
  // Keeps views of the object's keys and pointers to its values, so the document must outlive the
  // index. Without an object, present() is false and every lookup gives 0.
  explicit NumberMembers(const Json* object) {
    if (!object || !object->is_object()) return;
    present_ = true;
    index_.reserve(object->size());
    // try_emplace keeps the first of a repeated key, the one a search in member order would find.
    for (auto it = object->begin(); it != object->end(); ++it) index_.try_emplace(it.key(), &it.value());
  }
  bool present() const { return present_; }
  double operator()(std::string_view key) const {
    auto it = index_.find(key);
    return it == index_.end() ? 0 : json_f64_finite_or_zero(it->second);
  }

 private:
  std::unordered_map<std::string_view, const Json*> index_;
  bool present_ = false;
};

// sr_manual_spent_for over indexed maps.
double manual_spent_for(const NumberMembers& manual, const NumberMembers& gross, std::string_view key) {
  // A manualSpent map decides alone, even for a key it lacks, which gives 0. Without the map, a
  // gross of 50 under "manual_7" is all manual, and under "7" none of it is.
  if (manual.present()) return manual(key);
  return key.starts_with(kManualPrefix) ? gross(key) : 0;
}

}  // namespace

int sr_sync_phase(const Json& doc) {
  auto flag = [&](std::string_view name) { return sr_game_state_flag(&doc, name); };
  if (flag("roundComplete")) return kSrPhaseComplete;
  const bool spinning = flag("isSpinning") || flag("_waitingForServerSpin");
  // A wheel that has spun is idle again only once its players are gone: hasSpun with 3 players and
  // no other flag gives running. Idle is tested before the pause, so isPaused on an idle wheel has
  // no effect.
  const bool idle = !flag("isRunning") && !spinning && !flag("showingWinner") &&
                    (!flag("hasSpun") || sr_player_count(doc) == 0);
  if (idle) return kSrPhaseIdle;
  return flag("isPaused") ? kSrPhasePaused : kSrPhaseRunning;
}

bool sr_sync_is_empty(const Json& doc) {
  if (non_empty_array(lenient::member(doc, "players")) || non_empty_array(lenient::member(doc, "pendingQueue"))) {
    return false;
  }
  if (const Json* acc = lenient::member(doc, "coinAccumulator"); acc && acc->is_object()) {
    // Coins gathered by someone not yet on the wheel make the sync worth keeping; entries of 0 do
    // not.
    for (const Json& v : *acc) {
      if (sr_json_f64(&v) > 0) return false;
    }
  }
  return true;
}

std::uint64_t sr_player_count(const Json& doc) { return sr_players_len(doc).value_or(0); }

// Tells a missing list (no value) from an empty one (0), which sr_player_count merges.
std::optional<std::uint64_t> sr_players_len(const Json& doc) {
  const Json* players = players_of(doc);
  if (!players) return std::nullopt;
  return players->size();
}

std::set<std::string> sr_sync_user_ids(const Json& doc) {
  std::set<std::string> ids;
  auto collect = [&](std::string_view list, std::string_view key) {
    const Json* items = lenient::member(doc, list);
    if (!items || !items->is_array()) return;
    for (const Json& item : *items) {
      std::string id = trimmed_text(lenient::member(item, key));
      if (!id.empty()) ids.insert(std::move(id));
    }
  };
  collect("players", "userId");
  collect("pendingQueue", "uniqueId");
  return ids;
}

std::vector<WheelSlice> sr_wheel_slices(const Json& doc) {
  std::vector<WheelSlice> slices;
  const Json* players = players_of(doc);
  if (!players) return slices;
  slices.reserve(players->size());
  std::map<std::string, std::uint64_t, std::less<>> unnamed;  // per user, slices without an id so far
  for (const Json& player : *players) {
    WheelSlice slice;
    slice.user_id = sr_json_text_field(slice_text(lenient::member(player, "userId")));
    const Json* id = lenient::member(player, "id");
    if (id && !id->is_null()) {
      slice.id = slice_text(id);
    } else {
      // Two slices of user u7 without an id become "u7#1" and "u7#2", in list order. Each player
      // gives exactly one slice, in place, which sr_sync_without_cut_slices needs to match them by
      // index.
      slice.id = slice.user_id + "#" + std::to_string(++unnamed[slice.user_id]);
      slice.named = false;
    }
    slice.coins = sr_json_f64_or_zero(lenient::member(player, "coins"));
    slices.push_back(std::move(slice));
  }
  return slices;
}

std::uint64_t sr_slices_of_user(const Json& doc, std::string_view user) {
  const std::string wanted = sr_json_text_field(user);
  std::uint64_t n = 0;
  for (const WheelSlice& slice : sr_wheel_slices(doc)) {
    if (slice.user_id == wanted) ++n;  // wheel slice owners are trimmed already
  }
  return n;
}

void sr_cut_slices(std::vector<WheelSlice>& slices, const std::set<std::string, std::less<>>& cut_ids) {
  if (cut_ids.empty()) return;
  const auto kept_end =
      std::remove_if(slices.begin(), slices.end(), [&](const WheelSlice& s) { return cut_ids.contains(s.id); });
  if (kept_end == slices.end()) return;
  slices.erase(kept_end, slices.end());
  // The slices without an id of their own are counted again per user.
  std::map<std::string_view, std::uint64_t> unnamed;
  // Gives the ids sr_wheel_slices would give the shorter list: cut "u7#1" from three and the
  // others, "u7#2" and "u7#3", become "u7#1" and "u7#2". The resize keeps the user and the "#".
  for (WheelSlice& slice : slices) {
    if (slice.named) continue;
    const std::uint64_t n = ++unnamed[slice.user_id];
    slice.id.resize(slice.user_id.size() + 1);
    slice.id += std::to_string(n);
  }
}

Json sr_sync_without_cut_slices(const Json& doc, const std::set<std::string, std::less<>>& cut_ids) {
  const Json* players = players_of(doc);
  if (cut_ids.empty() || !players) return doc;
  // The ids are worked out once on the full list, so the cut ids are read in the numbering from
  // before the cut.
  const std::vector<WheelSlice> slices = sr_wheel_slices(doc);
  Json kept = Json::array();
  for (std::size_t i = 0; i < players->size(); ++i) {
    if (!cut_ids.contains(slices[i].id)) kept.push_back((*players)[i]);
  }
  // Member by member, in order and with any repeated key, so the players
  // are copied once, without the cut slices.
  using Members = Json::object_t::Container;
  Json copy = Json::object();
  Members& members = copy.get_ref<Json::object_t&>();
  for (const auto& member : doc.get_ref<const Json::object_t&>()) {
    // Compared by address, not by key, so only the list that was filtered is replaced and kept is
    // moved from once.
    if (&member.second == players) {
      members.emplace_back(member.first, std::move(kept));
    } else {
      members.push_back(member);
    }
  }
  return copy;
}

// The same rule as manual_spent_for, for a single key without building an index; the two must
// change together.
double sr_manual_spent_for(const Json& doc, std::string_view key) {
  if (const Json* manual = lenient::member(doc, "manualSpent"); manual && manual->is_object()) {
    return number_member(manual, key);
  }
  if (key.starts_with(kManualPrefix)) return number_member(lenient::member(doc, "grossSpent"), key);
  return 0;
}

std::vector<std::pair<std::string, bool>> sr_gross_spent_entries(const Json& doc) {
  std::vector<std::pair<std::string, bool>> entries;
  const Json* gross = lenient::member(doc, "grossSpent");
  if (!gross || !gross->is_object()) return entries;
  const NumberMembers manual(lenient::member(doc, "manualSpent"));
  const NumberMembers gross_index(gross);
  entries.reserve(gross->size());
  for (auto it = gross->begin(); it != gross->end(); ++it) {
    const double spent = json_f64_finite_or_zero(&it.value());
    // True when some of the spending was not manual: gross 100 with manual 40 gives true, with
    // manual 100 false. Lookups use the key as written; only the returned one is trimmed.
    entries.emplace_back(sr_json_text_field(it.key()), manual_spent_for(manual, gross_index, it.key()) < spent);
  }
  return entries;
}

std::set<std::string> sr_spent_totals(const Json& doc) {
  std::set<std::string> paid;
  for (auto& [key, real] : sr_gross_spent_entries(doc)) {
    if (real) paid.insert(key);
  }
  return paid;
}

std::set<std::string> sr_manual_spent(const Json& doc) {
  // Starts from the players and the queue because a "manual_" user may have no spending entry at
  // all.
  std::set<std::string> candidates = sr_sync_user_ids(doc);
  if (const Json* manual = lenient::member(doc, "manualSpent"); manual && manual->is_object()) {
    for (auto it = manual->begin(); it != manual->end(); ++it) candidates.insert(sr_json_text_field(it.key()));
  }
  const NumberMembers manual_index(lenient::member(doc, "manualSpent"));
  const NumberMembers gross(lenient::member(doc, "grossSpent"));
  std::set<std::string> added;
  for (const std::string& u : candidates) {
    const double m = manual_spent_for(manual_index, gross, u);
    const double g = gross(u);
    // Manual 50 of gross 50 is added; manual 50 of gross 80 is not, since 30 came otherwise. A
    // "manual_" user with nothing spent passes as 0 against 0.
    if ((m > 0 || u.starts_with(kManualPrefix)) && m >= g) added.insert(u);
  }
  return added;
}

}  // namespace cv
