// Disc Drop rules. Counts and times saturate instead of wrapping: settings
// and page documents come from outside and may hold 1e300 or "inf".
#include "games/disc_drop.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "common/json_writer.h"
#include "common/lenient_js.h"
#include "common/lenient_json.h"
#include "common/saturating.h"
#include "common/text.h"
#include "games/host_events.h"
#include "games/page_events.h"

namespace cv {

using lenient::member_or_null;

namespace {

// Limits a layout to 1024 slots, however large the settings are.
constexpr std::int64_t kMaxSlotsPerKind = 512;
// One hour: matches in an older snapshot are not restored.
constexpr std::uint64_t kRestoreWindowMs = 3'600'000;
constexpr std::uint64_t kSyncHoldMs = 800;
constexpr std::string_view kSafeName = "SAFE";
constexpr std::string_view kEliminatedName = "ELIMINATED";

// Addition overflows only when both operands have the same sign, so the sign of b alone tells
// which end was passed.
std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// Subtraction overflows only when the signs differ, so a negative b means the upper end was
// passed. For example, 0 minus the smallest value gives the largest one.
std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// A zero factor cannot overflow, so beyond the early return both signs are real and comparing them
// gives the direction.
std::int64_t sat_mul(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min()
                            : std::numeric_limits<std::int64_t>::max();
}

// The clamp comes before the cast, since a larger unsigned value would turn negative.
std::int64_t ms_as_i64(std::uint64_t ms) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(ms, kMax));
}

// floor(x) as an integer, saturated; NaN as 0.
std::int64_t floor_i64(double x) { return sat::trunc_i64(std::floor(x)); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The second argument must already be lower case; only ASCII letters of the first are folded.
bool equals_ignoring_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// A decimal number with optional sign, fraction and exponent, or
// inf/infinity/nan in any letter case; NaN for anything else.
double parse_decimal(std::string_view s) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  std::string_view body = s;
  double sign = 1;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    if (body[0] == '-') sign = -1;
    body.remove_prefix(1);
  }
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_case(body, "nan")) return kNaN;
  std::size_t i = 0;
  // Counts digits on both sides of the point, so "5." and ".5" are accepted while "." alone is
  // not.
  std::size_t digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++digits;
  }
  if (digits == 0) return kNaN;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exponent_digits;
    // An exponent mark needs at least one digit after it: "1e" and "1e+" give NaN.
    if (exponent_digits == 0) return kNaN;
  }
  // Leftover characters reject the whole text. This also keeps out forms strtod would take, such
  // as "0x10", where the scan stops at the x.
  if (i != body.size()) return kNaN;
  // Checked above to be plain decimal; strtod rounds correctly and gives
  // infinity or zero past the range (the process keeps the C locale).
  std::string copy(s);
  // The copy supplies the terminating null that a view lacks. It includes the sign, so the
  // separate sign variable matters only for infinity.
  return std::strtod(copy.c_str(), nullptr);
}

// Round 1 gives seed 38 and round 2 gives 69. The pages must compute the same value, or their
// layouts differ from this one.
std::uint32_t round_seed(std::int64_t round) {
  // Unsigned arithmetic wraps by definition; only the low 32 bits are kept.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(round) * 31u + 7u);
}

Json slot_layout_json(const std::vector<SlotKind>& layout) {
  // Member by member: nlohmann's initializer lists copy every element, and
  // this runs for every preset at every round start.
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(layout.size());
  for (SlotKind kind : layout) {
    Json slot = Json::object();
    slot["kind"] = slot_kind_name(kind);
    out.push_back(std::move(slot));
  }
  return out;
}

// Null means the token has no match. The pointer refers to the entry inside the state, so changes
// through it are changes to the state.
DiscDropMatch* find_match(DiscDropState& state, std::string_view token) {
  auto it = state.matches.find(token);
  return it == state.matches.end() ? nullptr : &it->second;
}

DiscDropOutput output(auto item) { return DiscDropOutput{std::move(item)}; }

DiscDropMatch match_from_snapshot(const DdMatchSnapshot& saved, std::uint64_t now) {
  DiscDropMatch match;
  match.buyback_ends_at = saved.buyback_ends_at;
  match.phase = saved.phase;
  match.entries = saved.entries;
  match.eliminated_this_round = saved.eliminated_this_round;
  for (const auto& kind : saved.slot_layout) {
    // Any saved name other than SAFE becomes an eliminated slot, unknown names included.
    match.slot_layout.push_back(kind == kSafeName ? SlotKind::Safe : SlotKind::Eliminated);
  }
  match.ball_assignments = saved.ball_assignments;
  match.settings = saved.settings;
  match.round = saved.round;
  match.time_left = saved.time_left;
  match.join_time_left = saved.join_time_left;
  match.participant_count = saved.participant_count;
  match.started_at = saved.started_at;
  match.is_active = saved.is_active;
  match.is_paused = saved.is_paused;
  // Counting the restored entries as the peak lets a restored final round
  // still end in a celebration.
  match.peak_entries = static_cast<std::int64_t>(match.entries.size());
  if (match.phase == kDdPhaseBuyback && match.buyback_ends_at) {
    // The deadline overrides the saved time left, so time spent stopped counts against the window.
    // A deadline 12,500 ms ahead gives 12 seconds, and one already past gives 0.
    match.time_left = std::max<std::int64_t>(0, sat_sub(*match.buyback_ends_at, ms_as_i64(now))) / 1000;
  }
  return match;
}

}  // namespace

std::string_view slot_kind_name(SlotKind kind) {
  return kind == SlotKind::Safe ? kSafeName : kEliminatedName;
}

// ---- Numbers ----

double disc_drop_to_number(const Json& value) {
  // Blank text counts as 0, while null, arrays and objects give NaN. Callers use NaN to tell a
  // missing or unreadable setting from a number.
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    std::string_view text = trim_unicode(value.get_ref<const std::string&>());
    return text.empty() ? 0 : parse_decimal(text);
  }
  return std::numeric_limits<double>::quiet_NaN();
}

double disc_drop_number_or_zero(const Json& value) {
  double x = disc_drop_to_number(value);
  return std::isnan(x) ? 0 : x;
}

// Whole numbers below 2^53 are stored as integers, so 5.0 is written as 5 while 2.5 stays a
// fraction. Infinity and NaN have no JSON form and become null.
Json disc_drop_json_number(double x) {
  if (!std::isfinite(x)) return Json(nullptr);
  constexpr double kExactLimit = 9007199254740992.0;  // 2^53
  if (std::fabs(x) < kExactLimit && x == std::floor(x)) return Json(static_cast<std::int64_t>(x));
  return Json(x);
}

std::int64_t slot_count_setting(const Json& settings, std::string_view key) {
  double x = disc_drop_to_number(member_or_null(settings, key));
  // Zero and missing or unreadable values mean the default of 2. Any other value below 2 gives 1,
  // so 1.9 and -3 both become 1, and 3.7 becomes 3.
  if (x == 0 || std::isnan(x)) return 2;
  std::int64_t count = floor_i64(x);
  return count < 2 ? 1 : count;
}

std::int64_t join_window_seconds(const Json& settings) {
  // If either key is present, joinWindowSeconds is ignored, even when the sum is 0. Minutes 1 with
  // seconds 30 gives 90; a missing or negative part counts as 0.
  if (settings.is_object() && (settings.contains("minutes") || settings.contains("seconds"))) {
    std::int64_t minutes =
        std::max<std::int64_t>(floor_i64(disc_drop_number_or_zero(member_or_null(settings, "minutes"))), 0);
    std::int64_t seconds =
        std::max<std::int64_t>(floor_i64(disc_drop_number_or_zero(member_or_null(settings, "seconds"))), 0);
    return sat_add(sat_mul(minutes, 60), seconds);
  }
  double y = disc_drop_to_number(member_or_null(settings, "joinWindowSeconds"));
  // Here 0 means the default of 60 seconds, but a negative value is raised to 0.
  if (y == 0 || std::isnan(y)) return 60;
  return std::max<std::int64_t>(floor_i64(y), 0);
}

std::vector<SlotKind> shuffled_slot_layout(std::int64_t safe, std::int64_t eliminated, std::uint32_t seed) {
  // Negative counts become 0 and large ones stop at the cap before any memory is taken for them.
  const auto n_safe = static_cast<std::size_t>(std::clamp<std::int64_t>(safe, 0, kMaxSlotsPerKind));
  const auto n_out = static_cast<std::size_t>(std::clamp<std::int64_t>(eliminated, 0, kMaxSlotsPerKind));
  std::vector<SlotKind> layout(n_safe, SlotKind::Safe);
  layout.insert(layout.end(), n_out, SlotKind::Eliminated);
  // The same linear congruential generator as the pages, so both sides agree
  // on a layout from the round number alone.
  std::uint64_t c = seed;
  // Shuffles from the last slot down, swapping each with one at or before it. Two safe and two
  // eliminated slots with seed 38 give c = 169455, 110572 and 181229, hence j = 2, 1 and 1, and
  // the layout safe, eliminated, safe, eliminated. The slots must start with the safe ones first,
  // because the result depends on the starting order.
  for (std::size_t i = layout.size(); i >= 2; --i) {
    c = (c * 9301 + 49297) % 233280;
    auto j = static_cast<std::size_t>(std::floor(static_cast<double>(c) / 233280.0 * static_cast<double>(i)));
    // The min keeps j inside the part still being shuffled, should the floating-point product ever
    // round up to i.
    std::swap(layout[i - 1], layout[std::min(j, i - 1)]);
  }
  return layout;
}

// ---- Match operations ----

DiscDropOutputs pause_disc_drop(DiscDropState& state, std::string_view token) {
  // Only an active match that is not yet paused changes the state. The Paused output below is
  // returned in every case, even for an unknown token.
  if (DiscDropMatch* m = find_match(state, token); m && m->is_active && !m->is_paused) {
    m->is_paused = true;
    state.dirty = true;
  }
  return {output(DiscDropOutput::Paused{std::string(token)})};
}

DiscDropOutputs resume_disc_drop(DiscDropState& state, std::string_view token) {
  // Mirrors the pause: the flag changes only on an active, paused match, and the Resumed output is
  // returned regardless.
  if (DiscDropMatch* m = find_match(state, token); m && m->is_active && m->is_paused) {
    m->is_paused = false;
    state.dirty = true;
  }
  return {output(DiscDropOutput::Resumed{std::string(token)})};
}

void merge_disc_drop_settings(DiscDropState& state, std::string_view token, const Json& settings,
                              std::uint64_t now) {
  DiscDropMatch* m = find_match(state, token);
  if (!m) return;
  // Must be read before the loop below, which may overwrite this setting.
  const double old_window = disc_drop_number_or_zero(member_or_null(m->settings, "buybackWindowSeconds"));
  if (m->settings.is_object() && settings.is_object()) {
    // Replaces top-level members whole and keeps those the new settings do not mention; nested
    // objects are not merged.
    for (auto it = settings.begin(); it != settings.end(); ++it) m->settings[it.key()] = it.value();
  }
  // Read from the incoming settings rather than the merged ones. A change that leaves this key out
  // gives NaN, fails the finite test and leaves the running timer alone.
  const double new_window = disc_drop_to_number(member_or_null(settings, "buybackWindowSeconds"));
  if (new_window != old_window && std::isfinite(new_window) && m->phase == kDdPhaseBuyback) {
    // A changed window restarts in full from now: going from 30 to 45 seconds sets 45 seconds left
    // and a deadline at now plus 45,000 ms, whatever had already elapsed. Time left and deadline
    // are set together so that they agree.
    m->time_left = std::max<std::int64_t>(floor_i64(new_window), 0);
    m->buyback_ends_at = sat_add(ms_as_i64(now), sat_mul(m->time_left, 1000));
  }
  state.dirty = true;
}

std::optional<std::pair<Json, bool>> disc_drop_settings_snapshot(const DiscDropState& state,
                                                                 std::string_view token) {
  auto it = state.matches.find(token);
  if (it == state.matches.end()) return std::nullopt;
  // Hands out a copy of the settings, so later merges do not reach the caller's version.
  return std::pair{it->second.settings, it->second.is_active};
}

void store_disc_drop_player_sync(DiscDropState& state, std::string_view token,
                                 std::optional<Json> document) {
  // No document means the stored one is removed; removing one that does not exist is harmless. The
  // state is marked dirty in both cases.
  if (document) {
    state.ball_syncs.insert_or_assign(std::string(token), std::move(*document));
  } else if (auto it = state.ball_syncs.find(token); it != state.ball_syncs.end()) {
    state.ball_syncs.erase(it);
  }
  state.dirty = true;
}

std::optional<Json> disc_drop_player_sync_for(const DiscDropState& state, std::string_view token) {
  auto it = state.ball_syncs.find(token);
  if (it == state.ball_syncs.end()) return std::nullopt;
  return it->second;
}

DiscDropOutputs start_pre_drop(DiscDropState& state, std::string_view token) {
  DiscDropMatch* m = find_match(state, token);
  if (!m) return {};
  // The round must advance before the layout is drawn, since the seed comes from the new round
  // number. Saturation keeps the last possible round from wrapping to a negative one.
  m->round = sat_add(m->round, 1);
  m->phase = kDdPhasePreDrop;
  m->eliminated_this_round.clear();
  m->slot_layout = shuffled_slot_layout(slot_count_setting(m->settings, "safeSlots"),
                                        slot_count_setting(m->settings, "eliminatedSlots"),
                                        round_seed(m->round));
  m->ball_assignments.clear();
  // Marks the new round for saving but writes no save itself, unlike the celebration and the end
  // of a match.
  state.dirty = true;

  Json assignments = Json::array();
  for (const auto& [user, slot] : m->ball_assignments) {
    assignments.push_back(Json{{"userId", user}, {"slotIndex", slot}});
  }
  Json payload = {{"round", m->round},
                  {"slotLayout", slot_layout_json(m->slot_layout)},
                  {"ballAssignments", std::move(assignments)}};
  return {output(DiscDropOutput::Emit{std::move(payload), std::string(token),
                                      std::string(game_events::kDiscDropRoundStartEvent)})};
}

DiscDropOutputs start_celebration(DiscDropState& state, std::string_view token, std::uint64_t now) {
  DiscDropMatch* m = find_match(state, token);
  if (!m) return {};
  // Holds views into eliminated_this_round, so that list must stay untouched until the survivors
  // have been collected. The restart below clears it only after that.
  std::set<std::string_view> out(m->eliminated_this_round.begin(), m->eliminated_this_round.end());
  std::vector<std::string> survivors;
  for (const auto& [user, count] : m->entries) {
    if (!out.count(user)) survivors.push_back(user);
  }
  // Dropped on both paths, so neither the next round nor the celebration keeps an old buyback
  // deadline.
  m->buyback_ends_at.reset();
  // Celebrates only when exactly one player is left of a match that once had two or more. With no
  // survivors, several survivors, or a player who was alone from the start, the next round begins.
  if (survivors.size() != 1 || m->peak_entries < 2) return start_pre_drop(state, token);

  m->phase = kDdPhaseCelebration;
  m->is_active = false;
  Json payload = {{"round", m->round}, {"survivors", survivors}, {"winnerId", survivors.front()}};
  // Comes after the phase and active flag are set, so the snapshot records the match as finished.
  state.saves.put(persist_disc_drop_now(state, now));
  return {output(
      DiscDropOutput::Emit{std::move(payload), std::string(token), std::string(game_events::kDiscDropMatchEndEvent)})};
}

DiscDropOutputs end_disc_drop_match(DiscDropState& state, std::string_view token, std::uint64_t now) {
  // The save and the end command are produced even when the match is unknown or already inactive.
  if (DiscDropMatch* m = find_match(state, token); m && m->is_active) m->is_active = false;
  state.saves.put(persist_disc_drop_now(state, now));
  return {output(DiscDropOutput::Command{Json::object(), std::string(token), "end"})};
}

// ---- Persistence ----

StoreSave persist_disc_drop_now(DiscDropState& state, std::uint64_t now) {
  // The state stays dirty after the save is built, because building is not storing; dd_note_saved
  // clears the mark.
  state.dirty = true;
  state.last_saved_at = now;
  return save_disc_drop_state(state, now);
}

StoreSave save_disc_drop_state(DiscDropState& state, std::uint64_t now) {
  // A state with nothing worth keeping gives a save without content instead of an empty snapshot.
  // Dismissed entries alone are enough to need a snapshot.
  if (state.matches.empty() && state.ball_syncs.empty() && state.dismissed.empty()) {
    return StoreSave{kDiscDropStore, std::nullopt, now};
  }
  DdSnapshot snapshot;
  // Must match the version that restore_disc_drop_state accepts, or matches and ball syncs are
  // dropped on the next start.
  snapshot.version = 1;
  snapshot.saved_at = now;
  for (const auto& [token, match] : state.matches) snapshot.matches.push_back(dd_match_snapshot_entry(token, match));
  for (const auto& [token, doc] : state.ball_syncs) snapshot.ball_syncs.push_back(ball_sync_entry(token, doc));
  snapshot.dismissed.assign(state.dismissed.begin(), state.dismissed.end());
  return StoreSave{kDiscDropStore, serialize_snapshot(snapshot), now};
}

void dd_note_saved(DiscDropState& state, const StoreSave& save) {
  // Saves of other stores are ignored, so their completion cannot clear this state's dirty mark.
  if (save.store != kDiscDropStore) return;
  state.dirty = false;
  state.last_saved_at = save.at;
}

void dd_note_unsaved(DiscDropState& state) { state.dirty = true; }

// A field added to the match must be copied here and in match_from_snapshot to survive a restart.
// The peak entry count is not saved; restoring derives it from the entries.
DdMatchSnapshot dd_match_snapshot_entry(std::string_view token, const DiscDropMatch& match) {
  DdMatchSnapshot saved;
  saved.token = std::string(token);
  saved.settings = match.settings;
  saved.is_active = match.is_active;
  saved.is_paused = match.is_paused;
  saved.phase = match.phase;
  saved.round = match.round;
  saved.time_left = match.time_left;
  saved.join_time_left = match.join_time_left;
  saved.entries = match.entries;
  saved.eliminated_this_round = match.eliminated_this_round;
  // Slot kinds are stored by name, which match_from_snapshot turns back into enum values.
  for (SlotKind kind : match.slot_layout) saved.slot_layout.emplace_back(slot_kind_name(kind));
  saved.ball_assignments = match.ball_assignments;
  saved.buyback_ends_at = match.buyback_ends_at;
  saved.participant_count = match.participant_count;
  saved.started_at = match.started_at;
  return saved;
}

std::pair<std::string, Json> ball_sync_entry(std::string_view token, const Json& document) {
  return {std::string(token), document};
}

DiscDropState restore_disc_drop_state(const std::optional<DdSnapshot>& snapshot, std::uint64_t now) {
  DiscDropState state;
  state.tick_base = now;
  if (!snapshot) return state;
  // Restored before the age check, so dismissals survive however old the snapshot is.
  state.dismissed.insert(snapshot->dismissed.begin(), snapshot->dismissed.end());
  // The test for saved_at not lying after now must come before the subtraction, which is unsigned
  // and would wrap. A snapshot exactly 3,600,000 ms old is still restored; one millisecond more
  // and its matches are left out.
  const bool fresh = snapshot->version == 1 && snapshot->saved_at <= now &&
                     now - snapshot->saved_at <= kRestoreWindowMs;
  if (!fresh) return state;
  for (const auto& saved : snapshot->matches) {
    state.matches.insert_or_assign(saved.token, match_from_snapshot(saved, now));
  }
  for (const auto& [token, doc] : snapshot->ball_syncs) state.ball_syncs.insert_or_assign(token, doc);
  return state;
}

// ---- Views ----

Json disc_drop_state_json(const DiscDropState& state) {
  Json out = Json::array();
  for (const auto& [token, m] : state.matches) {
    if (!m.is_active) continue;
    // Only the join and buyback phases have a running clock to show, each in its own field; every
    // other phase reports 0.
    std::int64_t time_left = 0;
    if (m.phase == kDdPhaseJoin) time_left = m.join_time_left;
    else if (m.phase == kDdPhaseBuyback) time_left = m.time_left;
    out.push_back(Json{{"presetToken", token},
                       {"isPaused", m.is_paused},
                       {"timeLeft", time_left},
                       {"participantCount", m.participant_count}});
  }
  return out;
}

Json disc_drop_player_entry(const Json& player) {
  // Anything that is not an object passes through unchanged. Otherwise pic is filled from the
  // first of pic and avatar that is not null, and the remaining members are kept.
  if (!player.is_object()) return player;
  Json entry = player;
  const Json* pic = lenient::first_non_null(player, {"pic", "avatar"});
  entry["pic"] = pic ? *pic : lenient::kNull;
  return entry;
}

Json disc_drop_player_sync_entries(const Json& document, std::string_view token, std::uint64_t now) {
  Json players = Json::array();
  double total = 0;
  if (const Json& list = member_or_null(document, "players"); list.is_array()) {
    for (const Json& player : list) {
      // The first of the two flags that is not null decides, so eliminated set to false wins over
      // isEliminated set to true. Skipped players count neither towards the total nor towards the
      // player count.
      if (lenient::truthy(lenient::first_non_null(player, {"eliminated", "isEliminated"}), lenient::Truth::Script)) {
        continue;
      }
      // An unreadable entry count adds 0, as a single NaN would spoil the whole total.
      total += disc_drop_number_or_zero(member_or_null(player, "entries"));
      players.push_back(disc_drop_player_entry(player));
    }
  }
  Json queue = Json::array();
  if (const Json& list = member_or_null(document, "pendingQueue"); list.is_array()) {
    for (const Json& waiting : list) {
      const Json* pic = lenient::first_non_null(waiting, {"pic", "avatar"});
      // The name falls back to the unique id when neither userName nor name is given, and the id
      // falls back from uniqueId to userId.
      queue.push_back(Json{
          {"userId", sr_json_text(lenient::first_non_null(waiting, {"uniqueId", "userId"}))},
          {"name", sr_json_text(lenient::first_non_null(waiting, {"userName", "name", "uniqueId"}))},
          {"entries", disc_drop_json_number(disc_drop_number_or_zero(member_or_null(waiting, "entries")))},
          {"pic", pic ? *pic : lenient::kNull}});
    }
  }
  // Sizes are taken before the arrays are moved into the result, where they could no longer be
  // read from these variables.
  const std::size_t player_count = players.size();
  const std::size_t queue_count = queue.size();
  return Json{{"presetDbId", token},
              {"presetToken", token},
              {"players", std::move(players)},
              {"totalPlayers", player_count},
              {"playerCount", player_count},
              {"totalCoins", disc_drop_json_number(total)},
              {"queuePlayers", std::move(queue)},
              {"queueCount", queue_count},
              {"timestamp", now}};
}

// ---- Output runner ----

namespace {

GameEmit control(std::string_view token, Json payload) {
  return game_emit_preset(token, game_events::kDiscDropControlEvent, std::move(payload));
}

// Has the same keys as disc_drop_player_sync_entries, so a reader handles a cleared board like any
// other.
Json empty_leaderboard(std::string_view token, std::uint64_t now) {
  return Json{{"presetDbId", token},  {"presetToken", token}, {"players", Json::array()},
              {"totalPlayers", 0},    {"playerCount", 0},     {"queuePlayers", Json::array()},
              {"queueCount", 0},      {"totalCoins", 0},      {"timestamp", now}};
}

}  // namespace

GameEmits disc_drop_output_emits(const DiscDropOutput& output, std::uint64_t now) {
  using O = DiscDropOutput;
  GameEmits emits;
  // A start becomes three events in a fixed order: reset, the settings, then the start command,
  // which carries the settings again.
  if (const auto* start = std::get_if<O::Start>(&output.item)) {
    emits.push_back(control(start->token, Json{{"command", "reset"}}));
    emits.push_back(
        game_emit_preset(start->token, game_events::kDiscDropSettingsEvent, Json{{"settings", start->settings}}));
    emits.push_back(control(start->token, Json{{"command", "start"}, {"settings", start->settings}}));
  } else if (const auto* paused = std::get_if<O::Paused>(&output.item)) {
    emits.push_back(control(paused->token, Json{{"command", "pause"}}));
  } else if (const auto* resumed = std::get_if<O::Resumed>(&output.item)) {
    emits.push_back(control(resumed->token, Json{{"command", "resume"}}));
  } else if (const auto* emit = std::get_if<O::Emit>(&output.item)) {
    emits.push_back(game_emit_preset(emit->token, emit->event, emit->payload));
  } else if (const auto* command = std::get_if<O::Command>(&output.item)) {
    Json payload = {{"command", command->name}};
    // Payload members are placed beside the command name, not nested under a key of their own. A
    // payload that is not an object adds nothing.
    if (command->payload.is_object()) {
      for (auto it = command->payload.begin(); it != command->payload.end(); ++it) payload[it.key()] = it.value();
    }
    emits.push_back(control(command->token, std::move(payload)));
  } else if (const auto* reset = std::get_if<O::ResetLeaderboard>(&output.item)) {
    Json board = empty_leaderboard(reset->token, now);
    // The page event gets a copy because the host event after it takes the same board by move.
    emits.push_back(game_emit_preset(reset->token, game_events::kDiscDropLeaderboardEvent, board));
    emits.push_back(game_emit_host(game_events::kDiscDropLeaderboardHostEvent, std::move(board)));
  }
  return emits;
}

std::optional<std::uint64_t> disc_drop_sync_hold_until(const DiscDropOutput& output, std::uint64_t now) {
  const auto* command = std::get_if<DiscDropOutput::Command>(&output.item);
  // Only a Command named "reset" asks for a hold; the reset sent as part of a Start does not.
  if (!command || command->name != "reset") return std::nullopt;
  // Compares before adding, so a time near the top of the range stops at the maximum instead of
  // wrapping to an early one. Normally 10,000 gives 10,800.
  return now > std::numeric_limits<std::uint64_t>::max() - kSyncHoldMs ? std::numeric_limits<std::uint64_t>::max()
                                                                       : now + kSyncHoldMs;
}

}  // namespace cv
