// Lookups shared by every Spin Royale operation.
#include "games/spin_royale/state.h"

namespace cv {
namespace {

template <typename Map>
auto* find_in(Map& map, std::string_view token) {
  auto it = map.find(token);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

SpinRoyaleState sr_new_state(std::uint64_t now) {
  SpinRoyaleState state;
  state.tick_base = now;
  state.persistence_on = true;
  return state;
}

SrMatch* sr_find_match(SpinRoyaleState& state, std::string_view token) { return find_in(state.matches, token); }
const SrMatch* sr_find_match(const SpinRoyaleState& state, std::string_view token) {
  return find_in(state.matches, token);
}
SrGuardRecord* sr_find_guard(SpinRoyaleState& state, std::string_view token) { return find_in(state.guards, token); }
const SrGuardRecord* sr_find_guard(const SpinRoyaleState& state, std::string_view token) {
  return find_in(state.guards, token);
}

SrGuardRecord& sr_guard_record(SpinRoyaleState& state, std::string_view token) {
  if (auto* record = sr_find_guard(state, token)) return *record;
  return state.guards.emplace(std::string(token), SrGuardRecord{}).first->second;
}

const Json* sr_stored_sync(const SpinRoyaleState& state, std::string_view token) {
  return find_in(state.player_syncs, token);
}

const Json* sr_current_sync(const SpinRoyaleState& state, std::string_view token) {
  if (const Json* pending = find_in(state.pending_syncs, token)) return pending;
  return sr_stored_sync(state, token);
}

const Json* sr_sync_if_tracked(const SpinRoyaleState& state, std::string_view token) {
  return state.tracked.contains(token) ? sr_stored_sync(state, token) : nullptr;
}

const Json* sr_resume_sync(const SpinRoyaleState& state, std::string_view token) {
  if (const Json* pending = find_in(state.pending_syncs, token)) return pending;
  return sr_sync_if_tracked(state, token);
}

bool sr_host_preset(const SpinRoyaleState& state, std::string_view token) {
  return state.matches.contains(token) || state.host_presets.contains(token);
}

bool sr_guard_active(const SpinRoyaleState& state, std::string_view token) {
  return state.guard_on && !state.excluded.contains(token);
}

}  // namespace cv
