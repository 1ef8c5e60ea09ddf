#include "overlay/pages/spin_royale/frame.h"

#include <algorithm>
#include <string>
#include <vector>

#include "games/spin_royale/spin_royale.h"
#include "overlay/host/presence.h"

namespace cv::overlay::pages {

namespace {

template <typename Map>
void erase_key(Map& map, std::string_view key) {
  if (auto it = map.find(key); it != map.end()) map.erase(it);
}

// What pages made of a preset goes; a preset the host runs a match for keeps it.
void forget_page_state(SpinRoyaleState& sr, std::string_view token) {
  erase_key(sr.player_syncs, token);
  erase_key(sr.player_syncs_prev, token);
  erase_key(sr.pending_syncs, token);
  erase_key(sr.tracked, token);
  erase_key(sr.round_ended_at, token);
  erase_key(sr.pause_states, token);
  erase_key(sr.recent_winners, token);
  if (auto it = sr.history.find(token); it != sr.history.end()) {
    sr.history.erase(it);
    sr.history_dirty = true;
  }
  sr.dirty = true;
}

}  // namespace

void note_reporting_socket(State& state, const PageEvent& event) {
  // Checked under the lock the disconnect cleanup takes after marking the socket gone.
  auto reporting = state.sr_reporting_sockets.lock();
  if (page_live(event)) reporting->insert(event.socket_id);
}

bool sr_may_act(State& state, const PageEvent& event) {
  if (host::is_preset_quarantined(state, event.token)) return false;
  // The board claim (one page acts as the preset's board) goes here once the
  // guard is in force; until then every page of the preset may act.
  return true;
}

void note_sr_page_preset(State& state, std::string_view token, std::uint64_t now) {
  if (token.empty()) return;
  std::vector<std::string> evicted;
  std::vector<std::string> oldest_first;
  {
    auto notes = state.sr_notes.lock();
    auto& seen = notes->page_presets;
    seen.insert_or_assign(std::string(token), now);
    if (seen.size() <= kSrMaxPagePresets) return;
    std::vector<std::pair<std::uint64_t, std::string>> by_age;
    by_age.reserve(seen.size());
    for (const auto& [key, at] : seen) {
      if (key != token) by_age.emplace_back(at, key);
    }
    std::sort(by_age.begin(), by_age.end());
    for (auto& [at, key] : by_age) oldest_first.push_back(std::move(key));
  }
  {
    // Down to 7/8 of the bound at once, so the sort above runs once per many events.
    constexpr std::size_t kKeep = kSrMaxPagePresets - kSrMaxPagePresets / 8;
    auto sr = state.spin_royale.lock();
    std::size_t kept = oldest_first.size() + 1;
    for (const std::string& key : oldest_first) {
      if (kept <= kKeep) break;
      if (sr->matches.contains(key)) continue;
      forget_page_state(*sr, key);
      evicted.push_back(key);
      --kept;
    }
  }
  auto notes = state.sr_notes.lock();
  for (const std::string& key : evicted) {
    erase_key(notes->page_presets, key);
    erase_key(notes->activity_until, key);
    erase_key(notes->chat_windows, key);
  }
}

Handler relay_to_previews(State& state, const PageEvent& event) {
  co_await state.pages->emit_room_except(host::preview_room(event.token), event.socket_id, event.name, event.payload);
}

}  // namespace cv::overlay::pages
