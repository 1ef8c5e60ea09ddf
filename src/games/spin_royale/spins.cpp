#include "games/spin_royale/spins.h"

#include <algorithm>
#include <cmath>

#include "games/saturating.h"
#include "games/spin_royale/coerce.h"
#include "games/spin_royale/control.h"
#include "games/spin_royale/history.h"
#include "games/spin_royale/saving.h"

namespace cv {
namespace {

constexpr std::uint64_t kResultShownMs = 30'000;

}  // namespace

SpinRoyaleOutputs sr_spin_now(SpinRoyaleState& state, std::string_view token, std::uint64_t now,
                              const SrRandom& random) {
  SrMatch* m = sr_find_match(state, token);
  if (!m) return {};
  m->is_active = false;
  if (m->participant_count == 0) {
    sr_mark_dirty_and_save(state, now);
    return {};
  }
  sr_clear_pause(state, token);
  sr_mark_dirty_and_save(state, now);
  if (sr_pick_pending(state, token, now) || sr_clock_held_unspun(state, token)) return {};
  sr_history_record_current(state, token, "spin", now);
  std::optional<Pick> picks = sr_compute_picks(state, token, now, std::nullopt, random);
  return {spin_royale::ServerSpin{random_wheel_rotation(random), now, std::move(picks), std::string(token)}};
}

double random_wheel_rotation(const SrRandom& random) {
  // n / 2^64 in doubles rounds the largest n up to 1.0, and 3600 + 360 * u
  // rounds up to 3960 for u close to 1: either would turn the wheel one angle
  // past its range, so the sum is held below 3960.
  const double unit = static_cast<double>(random() >> 11) * 0x1p-53;
  return std::min(3600.0 + unit * 360.0, std::nextafter(3960.0, 0.0));
}

Json sr_spin_command(std::uint64_t timestamp, const std::optional<Pick>& picks, double rotation) {
  Json command = json_object(picks ? 8 : 4);
  command["command"] = "spin";
  command["targetRotation"] = rotation;
  command["timestamp"] = timestamp;
  command["serverAuthoritative"] = true;
  if (picks) {
    command["serverPicks"] = true;
    command["winnerUserId"] = picks->landed_user;
    command["winnerSliceId"] = picks->landed_slot;
    Json cuts = Json::array();
    for (const auto& [user, slot] : picks->extras) cuts.push_back(slot);
    command["extraCutSliceIds"] = std::move(cuts);
  }
  return command;
}

bool sr_pick_pending(const SpinRoyaleState& state, std::string_view token, std::uint64_t now) {
  if (!sr_guard_active(state, token)) return false;
  const SrGuardRecord* r = sr_find_guard(state, token);
  return r && r->result_reported_at != 0 && r->pick &&
         sat::sub_floor0(now, r->result_reported_at) < kResultShownMs && r->pick->result_seen;
}

bool sr_clock_held_unspun(const SpinRoyaleState& state, std::string_view token) {
  if (!sr_guard_active(state, token)) return false;
  if (const SrGuardRecord* r = sr_find_guard(state, token); r && r->spun_this_match) return false;
  const Json* sync = sr_current_sync(state, token);
  return sync && sr_game_state_flag(sync, "clockHeld") && !sr_game_state_flag(sync, "hasSpun");
}

std::optional<Pick> sr_compute_picks(SpinRoyaleState& state, std::string_view token, std::uint64_t /*now*/,
                                     std::optional<std::string_view> /*excluded_slot*/,
                                     const SrRandom& /*random*/) {
  // A preset the guard leaves alone keeps no pick. Where the guard is in
  // force, the draw (reuse, pick log, weighted pick) lands here with the
  // server picks; until then the page spins without one.
  if (!sr_guard_active(state, token)) {
    if (SrGuardRecord* r = sr_find_guard(state, token)) r->pick.reset();
  }
  return std::nullopt;
}

}  // namespace cv
