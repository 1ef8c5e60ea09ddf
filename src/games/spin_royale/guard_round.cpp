/*
 * Resets and reads the guard record around a round. Opening a round, starting a grace window and
 * rebaselining are resets of growing reach: the first keeps credits, roster and thresholds, the
 * last restarts them and ends by starting the grace window. Each of them drops the waiting
 * requests under a new round number. The threshold history begun by a rebaseline is what gifts are
 * later measured against, and the stored round rules shape the effective settings while the guard
 * is engaged.
 */
#include "games/spin_royale/guard_round.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "common/lenient_json.h"
#include "common/saturating.h"
#include "games/spin_royale/coerce.h"

namespace cv {
namespace {

constexpr std::uint64_t kGraceMs = 15'000;
constexpr std::uint64_t kRemovalNoteMs = 30'000;
// Removal notes are made by dashboard clicks; a flood of them stays bounded.
constexpr std::size_t kMaxRemovalNotes = 1024;
// Only these keys are taken from a start's settings and pinned for the round; other settings are
// read as they currently stand.
constexpr std::string_view kRoundRuleKeys[] = {"isEliminationMode", "isMultipleMode", "isProportional",
                                               "inverseMode"};

// The round's waiting requests go, and the round gets a number of its own.
void clear_round_notes(SpinRoyaleState& state, SrGuardRecord& r) {
  // The counter is shared by the whole state, so rounds of different presets get different numbers
  // too.
  r.round_opened = ++state.rounds_opened;
  r.sent_to.reset();
  r.retry_note.reset();
  r.awaiting_newer_sync = false;
  r.absorbed_finding.reset();
  r.rejection.reset();
  r.result_reported_at = 0;
  r.stale_reports = 0;
  r.late_findings = 0;
  r.mismatch_reporters.clear();
}

// Only a JSON true counts; a number or a string such as "true" reads as false.
bool multiple_mode(const Json& rules) {
  const Json* v = lenient::member(rules, "isMultipleMode");
  return v && v->is_boolean() && v->get<bool>();
}

}  // namespace

Json sr_effective_settings(const SpinRoyaleState& state, std::string_view token) {
  return sr_effective_settings(sr_find_preset(state, token));
}

Json sr_effective_settings(const SrPreset* preset) {
  Json settings = Json::object();
  if (!preset) return settings;
  if (preset->match && preset->match->settings.is_object()) {
    settings = preset->match->settings;
  } else if (preset->stored_settings) {
    settings = *preset->stored_settings;
  }
  // Stored settings may be another JSON type, on which setting a string key below would fail.
  if (!settings.is_object()) settings = Json::object();
  const SrGuardRecord* r = preset->guard ? &*preset->guard : nullptr;
  if (r && r->round_rules.is_object() && sr_guard_engaged(preset)) {
    // The round's value wins: with isMultipleMode false in the settings and true in the rules, the
    // result is true until the guard disengages.
    for (auto it = r->round_rules.begin(); it != r->round_rules.end(); ++it) settings[it.key()] = it.value();
  }
  return settings;
}

bool sr_guard_engaged(const SpinRoyaleState& state, std::string_view token) {
  return sr_guard_engaged(sr_find_preset(state, token));
}

bool sr_guard_engaged(const SrPreset* preset) {
  if (!preset) return false;
  if (preset->match && preset->match->is_active) return true;
  const SrGuardRecord* r = preset->guard ? &*preset->guard : nullptr;
  // A held pick is enough by itself, even once after_result is set; without one, a spin counts
  // only until then.
  return r && (r->pick || (r->spun_this_match && !r->after_result));
}

bool sr_guard_holding(const SpinRoyaleState& state, std::string_view token, std::uint64_t now) {
  const SrGuardRecord* r = sr_find_guard(state, token);
  // The timed hold excludes its end: with hold_until at 5000, a now of 4999 holds and 5000 does
  // not. The holding flag has no time limit here.
  return r && (now < r->hold_until || r->holding);
}

void sr_guard_clear_hold(SpinRoyaleState& state, std::string_view token) {
  // Ends only the timed hold; the holding flag is left as it is.
  if (SrGuardRecord* r = sr_find_guard(state, token)) r->hold_until = 0;
}

void sr_guard_open_round(SpinRoyaleState& state, std::string_view token) {
  if (SrPreset* preset = sr_find_preset(state, token)) {
    preset->excluded = false;
    preset->pick_log.clear();
  }
  SrGuardRecord& r = sr_guard_record(state, token);
  clear_round_notes(state, r);
  // An elimination pick whose result was seen still has slices to cut.
  if (!(r.pick && r.pick->elimination && r.pick->result_seen)) {
    r.pick.reset();
    // after_result becomes false below, so a spun flag left set would keep the guard engaged
    // without an active match.
    r.spun_this_match = false;
  }
  r.last_pick.reset();
  r.instant_winner.reset();
  r.after_result = false;
}

void sr_guard_begin_grace(SpinRoyaleState& state, std::string_view token, std::uint64_t now) {
  if (SrPreset* preset = sr_find_preset(state, token)) {
    preset->pick_log.clear();
    preset->excluded = false;
  }
  SrGuardRecord& r = sr_guard_record(state, token);
  // Saturates, so a very large now cannot wrap round to a grace end in the past.
  r.grace_end = sat::add(now, kGraceMs);
  r.grace_start = now;
  r.in_grace = true;
  // Unlike opening a round, this drops even an elimination pick whose result was seen.
  r.pick.reset();
  r.spun_this_match = false;
  r.last_pick.reset();
  r.instant_winner.reset();
  r.after_result = false;
  r.cold_boot_live = false;
  r.removal_notes.clear();
  clear_round_notes(state, r);
}

void sr_guard_rebaseline(SpinRoyaleState& state, std::string_view token, std::uint64_t now) {
  if (SrPreset* preset = sr_find_preset(state, token)) preset->pick_log.clear();
  const Json settings = sr_effective_settings(state, token);
  SrGuardRecord& r = sr_guard_record(state, token);
  // Only entries that are manual and unpaid stay; a viewer with both manual and real spending is
  // dropped.
  std::erase_if(r.roster, [](const auto& entry) { return !(entry.second.manual && !entry.second.paid); });
  r.user_aliases.clear();
  r.like_totals.clear();
  r.credits.clear();
  r.hold_until = 0;
  r.baselined = true;
  const double min_bid = sr_settings_amount(lenient::member(settings, "minBid"));
  if (min_bid > 0) {
    r.max_min_bid = min_bid;
    r.min_bid_history = {{now, min_bid}};
  } else {
    r.max_min_bid = 0;
    r.min_bid_history.clear();
  }
  const double instant_win = sr_settings_amount(lenient::member(settings, "instantWin"));
  r.min_instant_win = instant_win > 0 ? std::optional<double>(instant_win) : std::nullopt;
  // A threshold of zero is recorded too, as instant win being off from now on; negative amounts
  // become zero.
  r.instant_history = {{now, std::max(instant_win, 0.0)}};
  r.baseline_judged = false;
  sr_guard_begin_grace(state, token, now);
}

void sr_guard_prune_removals(SrGuardRecord& record, std::uint64_t now) {
  // A note made at 40000 is still kept at 70000 and goes at 70001.
  std::erase_if(record.removal_notes,
                [&](const SrGuardRemovalNote& note) { return sat::sub_floor0(now, note.at_ms) > kRemovalNoteMs; });
}

void sr_guard_note_removal(SpinRoyaleState& state, std::string_view token, std::optional<std::string> user,
                           std::optional<std::string> slot, std::uint64_t now) {
  SrGuardRecord& r = sr_guard_record(state, token);
  // Expired notes go first, so that they cannot cost a current one its place; if the list is still
  // full, the oldest makes room.
  sr_guard_prune_removals(r, now);
  if (r.removal_notes.size() >= kMaxRemovalNotes) r.removal_notes.erase(r.removal_notes.begin());
  r.removal_notes.push_back({std::move(user), std::move(slot), now});
}

bool sr_instant_win_backed(const SrGuardRecord& record, std::string_view user) {
  auto credit = record.credits.find(user);
  if (credit == record.credits.end()) return false;
  // Gifts are measured singly and never summed. With thresholds of 1000 from time 0 and 500 from
  // 5000, a gift of 600 at 4000 fails, while the same gift at 6000 passes.
  for (const auto& [at, amount] : credit->second.gifts) {
    // The threshold in force at the gift: the newest entry at or before it.
    const std::pair<std::uint64_t, double>* in_force = nullptr;
    for (const auto& entry : record.instant_history) {
      if (entry.first <= at && (!in_force || entry.first >= in_force->first)) in_force = &entry;
    }
    // A gift older than the whole history has no threshold and backs nothing, and neither does one
    // made under a threshold of zero.
    if (in_force && in_force->second > 0 && in_force->second <= amount) return true;
  }
  return false;
}

void sr_store_round_rules(SpinRoyaleState& state, std::string_view token, const Json& settings) {
  Json rules = Json::object();
  for (std::string_view key : kRoundRuleKeys) {
    if (const Json* v = lenient::member(settings, key)) rules[std::string(key)] = *v;
  }
  SrGuardRecord& r = sr_guard_record(state, token);
  // Compared before the old rules are replaced. Only a change of multiple mode raises the flag, a
  // missing key equals false, and an unchanged mode does not lower it again.
  if (multiple_mode(r.round_rules) != multiple_mode(rules)) r.rules_changed = true;
  r.round_rules = std::move(rules);
}

}  // namespace cv
