/*
 * Ends a match with a spin and settles which slice wins. sr_spin_now serves the service ending a
 * match, sr_build_spin_request a request for a spin; both test the guard before they reach
 * picks_in_force, which reuses, serves or draws the pick. They share state on the preset: the
 * guard record, with the pick, the time its result was reported and the spin stamp, and the log of
 * picks found by slice counts.
 */
#include "games/spin_royale/spins.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "common/lenient_json.h"
#include "common/saturating.h"
#include "games/spin_royale/coerce.h"
#include "games/spin_royale/control.h"
#include "games/spin_royale/guard_codes.h"
#include "games/spin_royale/guard_round.h"
#include "games/spin_royale/history.h"
#include "games/spin_royale/saving.h"
#include "games/spin_royale/sync_doc.h"
#include "games/spin_royale/weighted_pick.h"

namespace cv {
namespace {

// Compared with less-than in both places: 29,999 ms after the report the result still counts as
// showing, at 30,000 ms it does not.
constexpr std::uint64_t kResultShownMs = 30'000;

// Takes counts and pick by value, so erasing records cannot disturb the arguments. New records go
// to the back, which keeps the log oldest first.
void log_pick(std::vector<PickLogRecord>& log, SrSliceCounts slice_counts, Pick pick, bool served) {
  std::erase_if(log, [&](const PickLogRecord& rec) { return rec.slice_counts == slice_counts; });
  log.push_back({std::move(slice_counts), std::move(pick), served});
  if (log.size() <= kSrPickLogLength) return;
  // Each call adds one record, so removing one brings 17 back to 16. If the 16 older ones are all
  // unserved, a served newcomer is itself the oldest served and goes.
  auto oldest_served = std::find_if(log.begin(), log.end(), [](const PickLogRecord& rec) { return rec.served; });
  log.erase(oldest_served != log.end() ? oldest_served : log.begin());
}

// sr_compute_picks with the guard in force, on the preset's record found
// once: every lookup by token walks the tree of every preset known.
std::optional<Pick> picks_in_force(SpinRoyaleState& state, SrPreset& preset, std::uint64_t now,
                                   std::optional<std::string_view> excluded_slot, const SrRandom& random) {
  // The slices of the wheel drawn from, read off the page's sync without a
  // copy of it; without a sync no slice can be drawn.
  std::vector<WheelSlice> slices;
  if (const Json* sync = sr_current_sync(preset)) {
    slices = sr_wheel_slices(*sync);
    // Cut before the pick in force is checked, so a pick on this slot counts as gone from the
    // wheel and the slice counts leave it out.
    if (excluded_slot) sr_cut_slices(slices, {std::string(*excluded_slot)});
  }

  SrGuardRecord& r = sr_guard_record(preset);
  if (r.pick) {
    const Pick& p = *r.pick;
    const bool on =
        std::any_of(slices.begin(), slices.end(), [&](const WheelSlice& s) { return s.id == p.landed_slot; });
    if (!p.result_seen) {
      if (on) return p;  // the page has not spun it yet
    } else {
      if (r.result_reported_at != 0 && on && sat::sub_floor0(now, r.result_reported_at) < kResultShownMs) {
        return p;  // the same result is asked for again
      }
      if (p.elimination) {
        std::set<std::string, std::less<>> cut;
        for (const auto& [user, slot] : p.extras) cut.insert(slot);
        sr_cut_slices(slices, cut);
      }
    }
    r.pick.reset();
  }
  // Cleared only past the early returns: sr_build_spin_request takes a value still set after the
  // call to mean that a shown result is repeated.
  r.result_reported_at = 0;

  const SrSliceCounts counts = sr_slice_counts_by_user(slices);
  auto sum_of = [](const SrSliceCounts& c) {
    std::uint64_t sum = 0;
    for (const auto& [user, n] : c) sum = sat::add(sum, n);
    return sum;
  };
  const std::uint64_t total = sum_of(counts);
  std::vector<PickLogRecord>& log = preset.pick_log;
  // Unserved picks planned for a wheel at least this full that is not this
  // wheel cannot come back into use.
  std::erase_if(log, [&](const PickLogRecord& rec) {
    // On a wheel of 5 slices, plans for 7 or for a different 5 go; a plan for 4 stays, since cuts
    // may still bring the wheel down to it.
    return !rec.served && rec.slice_counts != counts && sum_of(rec.slice_counts) >= total;
  });

  std::optional<Pick> pick;
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    if (it->served || it->slice_counts != counts) continue;
    // Marked before it is resolved, so a plan that fails to fit is not tried again. Only counts
    // per user matched, so the pick must still be placed on the slices now present; if that fails,
    // the draw below replaces this record.
    it->served = true;
    pick = sr_resolve_pick_slices(it->pick, slices);
    if (pick) pick->issued_ms = now;
    break;
  }
  if (!pick) {
    pick = sr_weighted_pick(slices, sr_effective_settings(&preset), now, random);
    if (!pick) return std::nullopt;
    log_pick(log, counts, *pick, true);
  }

  r.pick = pick;
  r.last_pick = pick;
  r.rules_changed = false;
  // Grows with every pick even when the clock stands still or steps back: after a stamp of 5000, a
  // pick at 5000 or at 4000 gets 5001, one at 9000 gets 9000.
  r.last_pick_stamp = std::max(now, sat::add(r.last_pick_stamp, 1));
  r.after_result = false;
  r.instant_winner.reset();
  r.spun_this_match = true;
  state.dirty = true;
  return pick;
}

}  // namespace

// The match is ended and saved before the guard's two checks, so it is over even when they hold
// the spin back. A missing pick does not stop the spin: it then goes out without a server winner.
SpinRoyaleOutputs sr_spin_now(SpinRoyaleState& state, std::string_view token, std::uint64_t now,
                              const SrRandom& random) {
  SrMatch* m = sr_find_match(state, token);
  if (!m) return {};
  m->is_active = false;
  if (m->participant_count == 0) {
    state.saves.put(sr_mark_dirty_and_save(state, now));
    return {};
  }
  sr_clear_pause(state, token);
  state.saves.put(sr_mark_dirty_and_save(state, now));
  if (sr_pick_pending(state, token, now) || sr_clock_held_unspun(state, token)) return {};
  sr_history_record_current(state, token, "spin", now);
  std::optional<Pick> picks = sr_compute_picks(state, token, now, std::nullopt, random);
  // The stamp is read after the pick was computed, so it is the one this spin's own pick was
  // given.
  return {spin_royale::ServerSpin{random_wheel_rotation(random), now, std::move(picks), std::string(token),
                                  sr_pick_stamp(state, token)}};
}

double random_wheel_rotation(const SrRandom& random) {
  // n / 2^64 in doubles rounds the largest n up to 1.0, and 3600 + 360 * u
  // rounds up to 3960 for u close to 1: either would turn the wheel one angle
  // past its range, so the sum is held below 3960.
  const double unit = static_cast<double>(random() >> 11) * 0x1p-53;
  return std::min(3600.0 + unit * 360.0, std::nextafter(3960.0, 0.0));
}

Json sr_spin_command(std::uint64_t timestamp, const std::optional<Pick>& picks, double rotation) {
  if (!picks) {
    return json_object(json_member("command", "spin"),
                       json_member("targetRotation", rotation),
                       json_member("timestamp", timestamp),
                       json_member("serverAuthoritative", true));
  }
  Json cuts = Json::array();
  for (const auto& [user, slot] : picks->extras) cuts.push_back(slot);
  return json_object(json_member("command", "spin"),
                     json_member("targetRotation", rotation),
                     json_member("timestamp", timestamp),
                     json_member("serverAuthoritative", true),
                     json_member("serverPicks", true),
                     json_member("winnerUserId", picks->landed_user),
                     json_member("winnerSliceId", picks->landed_slot),
                     json_member("extraCutSliceIds", std::move(cuts)));
}

// 0 means no pick was stamped yet, as the first stamp is at least 1. The const lookup leaves the
// preset untouched.
std::uint64_t sr_pick_stamp(const SpinRoyaleState& state, std::string_view token) {
  const SrGuardRecord* r = sr_find_guard(state, token);
  return r ? r->last_pick_stamp : 0;
}

bool sr_pick_pending(const SpinRoyaleState& state, std::string_view token, std::uint64_t now) {
  if (!sr_guard_active(state, token)) return false;
  const SrGuardRecord* r = sr_find_guard(state, token);
  return r && r->result_reported_at != 0 && r->pick &&
         sat::sub_floor0(now, r->result_reported_at) < kResultShownMs && r->pick->result_seen;
}

bool sr_clock_held_unspun(const SpinRoyaleState& state, std::string_view token) {
  if (!sr_guard_active(state, token)) return false;
  // The guard's own note of a spin outranks the page's sync, whose flags may date from before it.
  if (const SrGuardRecord* r = sr_find_guard(state, token); r && r->spun_this_match) return false;
  const Json* sync = sr_current_sync(state, token);
  return sync && sr_game_state_flag(sync, "clockHeld") && !sr_game_state_flag(sync, "hasSpun");
}

std::optional<Pick> sr_compute_picks(SpinRoyaleState& state, std::string_view token, std::uint64_t now,
                                     std::optional<std::string_view> excluded_slot, const SrRandom& random) {
  if (!sr_guard_active(state, token)) {
    // Looked up rather than created, so a preset without a guard record does not gain one here.
    if (SrGuardRecord* r = sr_find_guard(state, token)) r->pick.reset();
    return std::nullopt;
  }
  return picks_in_force(state, sr_preset(state, token), now, excluded_slot, random);
}

void sr_log_issued_pick(SpinRoyaleState& state, std::string_view token, SrSliceCounts slice_counts, Pick pick,
                        bool served) {
  log_pick(sr_preset(state, token).pick_log, std::move(slice_counts), std::move(pick), served);
}

// A reported missing slice is settled first, by whose copy of the wheel is newer; only then is a
// pick sought. Reject and Retry return before that, so they never draw.
SpinRequestOutcome sr_build_spin_request(SpinRoyaleState& state, std::string_view token, std::uint64_t now,
                                         const SrSpinRequest& request, const SrRandom& random) {
  using Kind = SpinRequestOutcome::Kind;
  auto outcome = [](Kind kind, std::optional<Pick> pick = std::nullopt, std::string rejection = {}) {
    SpinRequestOutcome out;
    out.kind = kind;
    out.pick = std::move(pick);
    out.rejection = std::move(rejection);
    return out;
  };
  if (!sr_guard_active(state, token)) return outcome(Kind::NoGuard);
  // Found once: every way on writes to the preset's guard record.
  SrPreset& preset = sr_preset(state, token);
  const Json* sync = sr_current_sync(preset);
  const double sync_time = sync ? sr_json_f64(lenient::member(*sync, "timestamp")) : 0;
  std::optional<std::string_view> excluded;
  bool reported = false;

  auto drop_pick_on = [&](std::string_view slot) {
    SrGuardRecord& r = sr_guard_record(preset);
    if (r.pick && r.pick->landed_slot == slot) r.pick.reset();
  };
  if (request.missing_slot && !request.missing_slot->empty()) {
    const std::string& missing = *request.missing_slot;
    // With the service's copy at 2000 and the page's at 1500, the service is believed. With 1000
    // against 1500 the page is asked to retry while it may, and is believed after that.
    if (request.sync_time_given && sync_time >= request.page_sync_time) {
      // The service's copy is at least as new as the page's.
      const std::vector<WheelSlice> slices = sync ? sr_wheel_slices(*sync) : std::vector<WheelSlice>{};
      const bool still_on =
          std::any_of(slices.begin(), slices.end(), [&](const WheelSlice& s) { return s.id == missing; });
      if (still_on) {
        SrGuardRecord& r = sr_guard_record(preset);
        r.pick.reset();
        r.sent_to.reset();
        // Stays at the largest value instead of wrapping round to 0.
        r.stale_reports = r.stale_reports == std::numeric_limits<std::uint32_t>::max() ? r.stale_reports : r.stale_reports + 1;
        std::string message = sr_codes::sr_missing_slot_rejection(missing);
        if (!r.rejection) r.rejection = message;
        return outcome(Kind::Reject, std::nullopt, std::move(message));
      }
      drop_pick_on(missing);
      reported = true;
    } else if (request.sync_time_given && sync_time < request.page_sync_time && request.may_retry) {
      SrGuardRecord& r = sr_guard_record(preset);
      r.awaiting_newer_sync = true;
      r.retry_note = SrRetryNote{request.requester, missing, request.requested_at,
                                 sr_page_u64(request.page_sync_time)};
      return outcome(Kind::Retry);
    } else {
      // The service's copy may still list the slice, so it is also excluded from this one draw.
      drop_pick_on(missing);
      excluded = missing;
      reported = true;
    }
  }

  // Read before picks_in_force fills the pick, so asking again for a pick not yet spun does not
  // record the spin in the history twice.
  const bool had_no_pick = !preset.guard || !preset.guard->pick;
  const std::uint64_t count = sync ? sr_player_count(*sync) : 0;
  std::optional<Pick> pick = picks_in_force(state, preset, now, excluded, random);
  SrGuardRecord& r = sr_guard_record(preset);
  if (pick) {
    if (r.result_reported_at != 0) return outcome(Kind::Pick, std::move(pick));
    if (had_no_pick) sr_history_record_current(state, token, "spin", now);
    if (!request.requester.empty()) {
      r.sent_to = SrSentTo{request.requester, pick->landed_slot, request.requested_at, now, reported};
    }
    return outcome(Kind::Pick, std::move(pick));
  }
  // No pick came, yet the page counts more players, say 4 against 0: the service's copy is taken
  // to be behind.
  if (request.may_retry && request.players_given && request.page_player_count > count) {
    r.awaiting_newer_sync = true;
    r.retry_note = SrRetryNote{request.requester, std::nullopt, request.requested_at, 0};
    return outcome(Kind::Retry);
  }
  return outcome(Kind::NoPick);
}

}  // namespace cv
