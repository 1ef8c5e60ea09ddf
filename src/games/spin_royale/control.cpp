/*
 * Runs a preset's match through start, pause, resume, end and reset by changing the shared
 * SpinRoyaleState and returning the items to be told to the page. Decisions rest on two sources
 * that can differ: the match kept here and the phase in the page's sync. A wheel about to be
 * cleared is recorded in the history first, since the record is made from state the later steps
 * replace. The operations over all presets call the ones for a single preset. Changes either set
 * state.dirty or put a save in state.saves.
 */
#include "games/spin_royale/control.h"

#include <algorithm>
#include <string>

#include "common/lenient_json.h"
#include "games/game_json.h"
#include "common/saturating.h"
#include "games/spin_royale/coerce.h"
#include "games/spin_royale/guard_round.h"
#include "games/spin_royale/history.h"
#include "games/spin_royale/saving.h"
#include "games/spin_royale/spins.h"
#include "games/spin_royale/sync_doc.h"

namespace cv {
namespace {

namespace sr = spin_royale;

constexpr std::uint64_t kResumeAllWindowMs = 14'400'000;  // a pause older than 4 hours stays
constexpr std::size_t kThresholdHistory = 64;

enum class StartKind { Match, AnotherRound };

// The active match is checked first, then the page's phase, so a match lost here cannot restart a
// round the page still runs. The kind decides only what counts as fresh and which item is
// returned.
SpinRoyaleOutputs start(SpinRoyaleState& state, std::string_view token, const Json& args, std::uint64_t now,
                        StartKind kind) {
  if (const SrMatch* m = sr_find_match(state, token); m && m->is_active) return {};
  const int page_phase = sr_sync_phase(sr_resume_sync(state, token));
  if (page_phase == kSrPhaseRunning) return {};
  if (page_phase == kSrPhasePaused) return sr_resume_match(state, token);

  if (SrPreset* preset = sr_find_preset(state, token)) preset->pause_state.reset();
  sr_store_settings(state, token, args, now);

  const Json* current = sr_current_sync(state, token);
  const int current_phase = sr_sync_phase(current);
  // With no sync or an empty one, Match starts fresh but AnotherRound does not; a completed round
  // is fresh for both. An ended match with players still on an uncompleted wheel keeps its roster
  // either way.
  const bool fresh = kind == StartKind::Match
                         ? !current || current_phase == kSrPhaseComplete || sr_sync_is_empty(*current)
                         : current && current_phase == kSrPhaseComplete;
  std::int64_t participants = 0;
  if (fresh) {
    // Recorded before the new match and the guard calls below replace the old round. Only a kept
    // roster carries its player count over; a fresh wheel starts at 0.
    sr_history_record_current(state, token, "reset", now);
  } else if (const Json* stored = sr_stored_sync(state, token)) {
    participants = sat::to_i64(sr_player_count(*stored));
  }

  state.tick_base = now;
  SrMatch match;
  match.settings = args;
  match.time_left = lenient::i64_or(args, "countdownSeconds", lenient::Int::Setting);
  match.participant_count = participants;
  match.is_active = true;
  SrPreset& preset = sr_preset(state, token);
  // The whole match is replaced, so pause marks of the previous one go with it.
  preset.match = std::move(match);
  preset.recent_winner.reset();
  preset.round_ended_at.reset();
  state.dirty = true;

  // The guard is set up once the new match is in place, and the round rules are stored after that
  // from the same args.
  if (fresh) sr_guard_rebaseline(state, token, now);
  else sr_guard_open_round(state, token);
  sr_store_round_rules(state, token, args);

  std::string t(token);
  // This item is returned even when the wheel was judged fresh, so the page gets no reset command
  // from it as it does from StartFresh.
  if (kind == StartKind::AnotherRound) return {sr::StartAnotherRound{std::move(t), args}};
  if (fresh) return {sr::StartFresh{std::move(t), args}};
  return {sr::StartKeepRoster{std::move(t), args}};
}

// A value equal to the latest entry is not added, so each time marks when a value came into force.
// The values 5, 5, 10, 5 leave three entries: 5, 10, 5. Beyond 64 entries the oldest goes.
void note_threshold(TimedAmounts& history, std::uint64_t now, double value) {
  if (!history.empty() && history.back().second == value) return;
  history.emplace_back(now, value);
  while (history.size() > kThresholdHistory) history.erase(history.begin());
}

template <typename Op>
SpinRoyaleOutputs for_each_match(SpinRoyaleState& state, bool (*wanted)(const SrMatch&, std::uint64_t),
                                 std::uint64_t now, Op op) {
  // Tokens are copied before the first op runs, so an op may add or remove presets without
  // breaking the loop over the map.
  std::vector<std::string> tokens;
  for (const auto& [token, preset] : state.presets) {
    if (preset.match && wanted(*preset.match, now)) tokens.push_back(token);
  }
  SpinRoyaleOutputs out;
  for (const std::string& token : tokens) {
    SpinRoyaleOutputs items = op(token);
    std::move(items.begin(), items.end(), std::back_inserter(out));
  }
  return out;
}

}  // namespace

SpinRoyaleOutputs start_match(SpinRoyaleState& state, std::string_view token, const Json& args, std::uint64_t now) {
  return start(state, token, args, now, StartKind::Match);
}

SpinRoyaleOutputs start_another_round(SpinRoyaleState& state, std::string_view token, const Json& args,
                                      std::uint64_t now) {
  return start(state, token, args, now, StartKind::AnotherRound);
}

// The page is sent the pause even when nothing changes here. A match already paused keeps its
// first paused_at and paused_by_all, so pausing everything does not take over a pause made on its
// own.
SpinRoyaleOutputs sr_pause_match(SpinRoyaleState& state, std::string_view token, std::uint64_t paused_at,
                                 bool by_all) {
  SrMatch* m = sr_find_match(state, token);
  // Relies on the phase constants being ordered: an ended match is refused once its stored sync is
  // past the paused phase.
  const bool refused = !m || (!m->is_active && sr_sync_phase(sr_stored_sync(state, token)) > kSrPhasePaused);
  if (!refused && !m->is_paused) {
    m->is_paused = true;
    m->paused_at = paused_at;
    m->paused_by_all = by_all;
    state.dirty = true;
    if (!m->is_active) sr_record_pause_state(state, token, true);
  }
  return {sr::Paused{std::string(token)}};
}

SpinRoyaleOutputs sr_resume_match(SpinRoyaleState& state, std::string_view token) {
  SrMatch* m = sr_find_match(state, token);
  if (m && m->is_paused) {
    m->is_paused = false;
    state.dirty = true;
    const SrGuardRecord* r = sr_find_guard(state, token);
    // Rules already drawn with stay as they were for this spin.
    if (m->is_active && !(r && (r->spun_this_match || r->pick))) sr_store_round_rules(state, token, m->settings);
  }
  // An ended match also keeps its pause as a mark on the preset, which sr_record_pause_state
  // writes only while the stored sync is not past the paused phase.
  if (m && !m->is_active) sr_record_pause_state(state, token, false);
  return {sr::Resumed{std::string(token)}};
}

SpinRoyaleOutputs sr_end_match(SpinRoyaleState& state, std::string_view token, std::uint64_t now,
                               const SrRandom& random) {
  SrMatch* m = sr_find_match(state, token);
  if (!m) return {};
  if (m->is_active) {
    // Read before the spin, which is given the whole state and may change the match that m points
    // at.
    const std::int64_t joined = m->participant_count;
    SpinRoyaleOutputs out = sr_spin_now(state, token, now, random);
    if (joined <= 0) out.push_back(sr::Command{Json::object(), std::string(token), "end"});
    return out;
  }
  if (sr_pick_pending(state, token, now) || sr_clock_held_unspun(state, token)) return {};
  sr_history_record_current(state, token, "spin", now);
  sr_clear_pause(state, token);
  // Computed in its own statement so that the pick is settled before the rotation is drawn and
  // before sr_pick_stamp reads the state.
  std::optional<Pick> picks = sr_compute_picks(state, token, now, std::nullopt, random);
  return {sr::ServerSpin{random_wheel_rotation(random), now, std::move(picks), std::string(token),
                         sr_pick_stamp(state, token)}};
}

SpinRoyaleOutputs sr_reset(SpinRoyaleState& state, std::string_view token, std::uint64_t now) {
  const Json* stored = sr_stored_sync(state, token);
  if (!stored || sr_sync_is_empty(*stored)) {
    const SrPreset* preset = sr_find_preset(state, token);
    // The current wheel is missing or empty, so the previous sync is recorded in its place, unless
    // the guard is holding.
    if (!sr_guard_holding(state, token, now) && preset && preset->player_sync_prev) {
      sr_history_record(state, token, "reset", *preset->player_sync_prev, now);
    }
  } else {
    sr_history_record_current(state, token, "reset", now);
  }
  // Has to follow the recording above, which reads the syncs forgotten here; stored must not be
  // used from this point on.
  if (SrPreset* preset = sr_find_preset(state, token)) preset->clear_round();
  sr_guard_rebaseline(state, token, now);
  state.saves.put(sr_mark_dirty_and_save(state, now));
  return {sr::Command{Json::object(), std::string(token), "reset"}, sr::RosterCleared{std::string(token)}};
}

SpinRoyaleOutputs sr_add_time(SpinRoyaleState& state, std::string_view token, std::int64_t n) {
  SrMatch* m = sr_find_match(state, token);
  if (!m) return {};
  if (m->is_active) {
    // The sum saturates before the floor at 0 applies. With 10 seconds left, -30 leaves 0 here,
    // while the page is still told to remove 30.
    m->time_left = std::max<std::int64_t>(sat::add(m->time_left, n), 0);
    state.dirty = true;
  }
  if (n < 0) {
    // The page gets the amount as a positive number. The smallest 64-bit value has no positive
    // counterpart, so the largest one stands in for it.
    Json seconds = json_object(json_member("seconds", n == sat::kI64Min ? sat::kI64Max : -n));
    return {sr::Command{std::move(seconds), std::string(token), "removeTime"}};
  }
  return {sr::Command{json_object(json_member("seconds", n)), std::string(token), "addTime"}};
}

SpinRoyaleOutputs sr_end_all(SpinRoyaleState& state, std::uint64_t now, const SrRandom& random) {
  // Only running matches: ending an ended one would spin its old wheel again.
  return for_each_match(
      state, [](const SrMatch& m, std::uint64_t) { return m.is_active; }, now,
      [&](const std::string& token) { return sr_end_match(state, token, now, random); });
}

// Ended matches are included; sr_pause_match decides for each whether its state changes. The
// by_all mark is what sr_resume_all later looks for.
SpinRoyaleOutputs sr_pause_all(SpinRoyaleState& state, std::uint64_t now) {
  return for_each_match(
      state, [](const SrMatch&, std::uint64_t) { return true; }, now,
      [&](const std::string& token) { return sr_pause_match(state, token, now, true); });
}

SpinRoyaleOutputs sr_resume_all(SpinRoyaleState& state, std::uint64_t now) {
  auto wanted = [](const SrMatch& m, std::uint64_t at) {
    // A match paused on its own is left alone. One paused by all at 1,000,000 is resumed up to and
    // including 15,400,000; a paused_at of 0 skips the age test.
    const bool ours = !m.is_paused || m.paused_by_all;
    return ours && (m.paused_at == 0 || sat::sub_floor0(at, m.paused_at) <= kResumeAllWindowMs);
  };
  return for_each_match(state, wanted, now, [&](const std::string& token) { return sr_resume_match(state, token); });
}

void sr_mark_match_ended(SpinRoyaleState& state, std::string_view token, std::uint64_t now) {
  SrMatch* m = sr_find_match(state, token);
  if (!m) return;
  // The match itself stays, which lets sr_end_match spin the ended wheel again.
  m->is_active = false;
  state.saves.put(sr_mark_dirty_and_save(state, now));
}

// Keys not given keep their values in both copies. The round rules are not stored here; for an
// active match not yet spun, sr_resume_match stores them from the merged settings.
void sr_update_settings(SpinRoyaleState& state, std::string_view token, const Json& settings, std::uint64_t now) {
  if (SrMatch* m = sr_find_match(state, token); m && m->settings.is_object() && settings.is_object()) {
    for (auto it = settings.begin(); it != settings.end(); ++it) m->settings[it.key()] = it.value();
    state.dirty = true;
  }
  sr_store_settings(state, token, settings, now);
}

void sr_store_settings(SpinRoyaleState& state, std::string_view token, const Json& settings, std::uint64_t now) {
  if (!settings.is_object()) return;
  std::optional<Json>& kept = sr_preset(state, token).stored_settings;
  // A kept value that is not an object cannot be merged into, so it gives way to an empty one.
  if (!kept || !kept->is_object()) kept = Json::object();
  Json& stored = *kept;
  for (auto it = settings.begin(); it != settings.end(); ++it) stored[it.key()] = it.value();

  SrGuardRecord& r = sr_guard_record(state, token);
  if (const Json* v = lenient::member(settings, "minBid")) {
    const double bid = sr_settings_amount(v);
    // The maximum only rises, while the history follows each change: from 0, bids of 5, 10 and 3
    // leave a maximum of 10 and three entries. A zero bid is not noted.
    if (bid > r.max_min_bid) r.max_min_bid = bid;
    if (bid > 0) note_threshold(r.min_bid_history, now, bid);
  }
  if (const Json* v = lenient::member(settings, "instantWin")) {
    const double threshold = sr_settings_amount(v);
    // Zero never becomes the minimum but does enter the history. Thresholds 500, 0 and 300 give a
    // minimum of 300 and three entries.
    if (threshold > 0 && (!r.min_instant_win || threshold < *r.min_instant_win)) r.min_instant_win = threshold;
    note_threshold(r.instant_history, now, threshold);
  }
}

void sr_set_participant_count(SpinRoyaleState& state, std::string_view token, std::int64_t count) {
  if (SrMatch* m = sr_find_match(state, token)) {
    m->participant_count = count;
    state.dirty = true;
  }
}

void sr_record_pause_state(SpinRoyaleState& state, std::string_view token, bool paused) {
  if (sr_sync_phase(sr_stored_sync(state, token)) <= kSrPhasePaused) sr_preset(state, token).pause_state = paused;
}

void sr_clear_pause(SpinRoyaleState& state, std::string_view token) {
  SrPreset* preset = sr_find_preset(state, token);
  if (!preset) return;
  preset->pause_state.reset();
  if (SrMatch* m = sr_find_match(state, token); m && m->is_paused) {
    m->is_paused = false;
    m->paused_by_all = false;
    state.dirty = true;
  }
  // Comes last because it may remove the preset, after which neither preset nor m could be used.
  sr_drop_if_empty(state, token);
}

void sr_set_round_marker(SpinRoyaleState& state, std::string_view token, std::uint64_t time) {
  // An empty token is ignored, so no preset comes to exist under it.
  if (!token.empty()) sr_preset(state, token).round_ended_at = time;
}

std::vector<Json> sr_active_match_rows(const SpinRoyaleState& state) {
  std::vector<Json> rows;
  for (const auto& [token, preset] : state.presets) {
    if (!preset.match || !preset.match->is_active) continue;
    const SrMatch& m = *preset.match;
    Json row = json_object(json_member("presetToken", token),
                           json_member("isPaused", m.is_paused),
                           json_member("timeLeft", m.time_left),
                           json_member("participantCount", m.participant_count));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace cv
