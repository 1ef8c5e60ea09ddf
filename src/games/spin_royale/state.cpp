// Lookups shared by every Spin Royale operation.
#include "games/spin_royale/state.h"

namespace cv {
namespace {

// Gives a pointer into the preset's optional member, or null when either the preset or the member
// is absent. It is const when the preset is, and holds only until that member is reset or the
// preset dropped.
template <typename Member>
auto* member_of(auto* preset, Member member) {
  using Value = std::remove_reference_t<decltype((preset->*member).value())>;
  if (!preset || !(preset->*member)) return static_cast<Value*>(nullptr);
  return &*(preset->*member);
}

// Lists the token on the file's list of presets to write again. A list
// grown past twice the presets (nothing saved in a while, presets made and
// dropped again and again) gives way to writing the whole file again.
void list_on(SrKeptFile& file, const std::string& token, std::size_t presets) {
  if (file.rewrite_all) return;
  // With 10 presets the list may hold 1044 tokens; the next call clears it and sets rewrite_all.
  // That call's own token need not be added, as writing the whole file covers it.
  if (file.touched.size() >= 2 * presets + 1024) {
    file.rewrite_all = true;
    file.touched.clear();
    return;
  }
  file.touched.push_back(token);
}

void list_touched(SrKeptFile& file, bool& listed, const std::string& token, std::size_t presets) {
  if (listed || file.rewrite_all) return;
  listed = true;
  list_on(file, token, presets);
}

// The same bound for the tick's list: past it the tick looks at every preset.
void list_for_clock(SrClockIndex& clocks, bool& listed, const std::string& token, std::size_t presets) {
  // The mark is set only once the token is really on the list, so switching to look_at_all leaves
  // it false.
  if (listed || clocks.look_at_all) return;
  if (clocks.touched.size() >= 2 * presets + 1024) {
    clocks.look_at_all = true;
    clocks.touched.clear();
    return;
  }
  listed = true;
  clocks.touched.push_back(token);
}

}  // namespace

// sr_drop_if_empty erases whatever this calls empty, so a new member worth keeping has to be
// tested here too. The listing marks are left out on purpose: sr_touch sets them on a preset that
// holds nothing. A pause_state of false still counts as content.
bool SrPreset::empty() const {
  return !match && !player_sync && !player_sync_prev && !pending_sync && !recent_winner && !guard &&
         history.empty() && !round_ended_at && !pause_state && !stored_settings && pick_log.empty() &&
         !restore_record && sync_peer.empty() && sync_count == 0 && !tracked && !excluded && !host_named;
}

// Leaves player_sync_prev, the guard record, the pick log, the sync count and the history, most of
// which forget_page_state clears.
void SrPreset::clear_round() {
  match.reset();
  player_sync.reset();
  pending_sync.reset();
  tracked = false;
  recent_winner.reset();
  round_ended_at.reset();
  pause_state.reset();
}

bool SrPreset::forget_page_state() {
  player_sync.reset();
  player_sync_prev.reset();
  pending_sync.reset();
  tracked = false;
  round_ended_at.reset();
  pause_state.reset();
  recent_winner.reset();
  // The guard's notes on a preset its pages invented.
  guard.reset();
  sync_count = 0;
  sync_peer.clear();
  pick_log.clear();
  const bool had_history = !history.empty();
  history.clear();
  return had_history;
}

SpinRoyaleState sr_new_state(std::uint64_t now) {
  SpinRoyaleState state;
  state.tick_base = now;
  state.persistence_on = true;
  return state;
}

// Runs at lookup, before the caller changes anything, so a preset that is only read through a
// writable lookup is listed as well.
void sr_touch(SpinRoyaleState& state, const std::string& token, SrPreset& preset) {
  const std::size_t presets = state.presets.size();
  list_touched(state.kept.snapshot, preset.save_marks.snapshot_listed, token, presets);
  list_touched(state.kept.history, preset.save_marks.history_listed, token, presets);
  list_for_clock(state.clocks, preset.clock_listed, token, presets);
}

// Map entries do not move, so the pointer stays good while other presets come and go, until this
// one is dropped. An unknown token gives null and adds nothing.
SrPreset* sr_find_preset(SpinRoyaleState& state, std::string_view token) {
  auto it = state.presets.find(token);
  if (it == state.presets.end()) return nullptr;
  sr_touch(state, it->first, it->second);
  return &it->second;
}
const SrPreset* sr_find_preset(const SpinRoyaleState& state, std::string_view token) {
  auto it = state.presets.find(token);
  return it == state.presets.end() ? nullptr : &it->second;
}

SrPreset& sr_preset(SpinRoyaleState& state, std::string_view token) {
  auto it = state.presets.find(token);
  // A known token is found without building a string; an unknown one gets a record even if the
  // caller then writes nothing to it.
  if (it == state.presets.end()) it = state.presets.emplace(std::string(token), SrPreset{}).first;
  sr_touch(state, it->first, it->second);
  return it->second;
}

void sr_drop_if_empty(SpinRoyaleState& state, std::string_view token) {
  auto it = state.presets.find(token);
  if (it == state.presets.end() || !it->second.empty()) return;
  // Listed again even when listed already: the token now names no preset.
  const std::size_t presets = state.presets.size();
  // Goes past the marks, which vanish with the record, and must precede the erase that destroys
  // the token. A preset made again under the same token starts with fresh marks and is listed once
  // more, so tokens can repeat on the lists.
  list_on(state.kept.snapshot, it->first, presets);
  list_on(state.kept.history, it->first, presets);
  state.presets.erase(it);
}

bool sr_forget_page_state(SpinRoyaleState& state, std::string_view token) {
  SrPreset* preset = sr_find_preset(state, token);
  if (!preset) return false;
  const bool history_went = preset->forget_page_state();
  // May erase the record, so the preset pointer must not be used after this; the answer was taken
  // before.
  sr_drop_if_empty(state, token);
  return history_went;
}

SrMatch* sr_find_match(SpinRoyaleState& state, std::string_view token) {
  return member_of(sr_find_preset(state, token), &SrPreset::match);
}
const SrMatch* sr_find_match(const SpinRoyaleState& state, std::string_view token) {
  return member_of(sr_find_preset(state, token), &SrPreset::match);
}
SrGuardRecord* sr_find_guard(SpinRoyaleState& state, std::string_view token) {
  return member_of(sr_find_preset(state, token), &SrPreset::guard);
}
const SrGuardRecord* sr_find_guard(const SpinRoyaleState& state, std::string_view token) {
  return member_of(sr_find_preset(state, token), &SrPreset::guard);
}

SrGuardRecord& sr_guard_record(SpinRoyaleState& state, std::string_view token) {
  return sr_guard_record(sr_preset(state, token));
}

// Does no touching itself, and creates the record even for a caller that only reads, so reads
// belong with sr_find_guard.
SrGuardRecord& sr_guard_record(SrPreset& preset) {
  if (!preset.guard) preset.guard.emplace();
  return *preset.guard;
}

const Json* sr_stored_sync(const SpinRoyaleState& state, std::string_view token) {
  return member_of(sr_find_preset(state, token), &SrPreset::player_sync);
}

const Json* sr_current_sync(const SpinRoyaleState& state, std::string_view token) {
  const SrPreset* preset = sr_find_preset(state, token);
  return preset ? sr_current_sync(*preset) : nullptr;
}

const Json* sr_current_sync(const SrPreset& preset) {
  if (preset.pending_sync) return &*preset.pending_sync;
  return preset.player_sync ? &*preset.player_sync : nullptr;
}

const Json* sr_sync_if_tracked(const SpinRoyaleState& state, std::string_view token) {
  const SrPreset* preset = sr_find_preset(state, token);
  return preset && preset->tracked ? member_of(preset, &SrPreset::player_sync) : nullptr;
}

const Json* sr_resume_sync(const SpinRoyaleState& state, std::string_view token) {
  const SrPreset* preset = sr_find_preset(state, token);
  // A pending sync is given even when the preset is not tracked; the flag only limits the stored
  // one.
  if (const Json* pending = member_of(preset, &SrPreset::pending_sync)) return pending;
  return preset && preset->tracked ? member_of(preset, &SrPreset::player_sync) : nullptr;
}

bool sr_host_preset(const SpinRoyaleState& state, std::string_view token) {
  const SrPreset* preset = sr_find_preset(state, token);
  // Tests that a match record exists, not that it is active, so an ended match still counts.
  return preset && (preset->match || preset->host_named);
}

bool sr_guard_active(const SpinRoyaleState& state, std::string_view token) {
  if (!state.guard_on) return false;
  const SrPreset* preset = sr_find_preset(state, token);
  // A token without a record counts as guarded: only an explicit exclusion takes a preset out.
  return !(preset && preset->excluded);
}

}  // namespace cv
