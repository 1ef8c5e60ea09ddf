#include "overlay/pages/spin_royale/frame.h"

#include <algorithm>
#include <string>
#include <vector>

#include "games/spin_royale/spin_royale.h"
#include "overlay/game_host/connect/presence.h"
#include "overlay/game_host/notice_claim.h"
#include "overlay/game_host/spin_royale/sr_guard.h"

namespace cv::overlay::pages {

namespace {

template <typename Map>
void erase_key(Map& map, std::string_view key) {
  if (auto it = map.find(key); it != map.end()) map.erase(it);
}

// What pages made of an invented preset goes; the caller never hands it
// one of the host's own.
void forget_page_state(SpinRoyaleState& sr, std::string_view token) {
  if (sr_forget_page_state(sr, token)) sr.history_dirty = true;
  sr.dirty = true;
}

}  // namespace

bool claim_sr_notice(State& state, const std::string& key, std::uint64_t now, std::int64_t every_ms) {
  return game::claim_notice(state, key, now, every_ms) == 0;
}

void queue_sr_standdown(SpinRoyaleState& sr, std::string_view token, std::string reason) {
  auto& queue = sr.absorbed_findings;
  if (queue.size() >= kSrAbsorbedFindingsLength) queue.erase(queue.begin());
  queue.emplace_back(std::string(token), std::move(reason));
}

void note_sr_page_preset(State& state, std::string_view token, std::uint64_t now) {
  if (token.empty()) return;
  game::SrHostPresets& presets = state.sr_presets;
  presets.put<&game::SrHostPreset::page_seen>(token, now);
  // Only presets the host does not stand behind count against the bound
  // (the others are never evicted); how many of the host's own there are is
  // the last pass's count, so events of known presets never pay for a pass
  // however many presets the host has.
  if (presets.count<&game::SrHostPreset::page_seen>() <= kSrMaxPagePresets + state.sr_page_seen_held) return;
  auto& sr = state.spin_royale;
  std::vector<std::pair<std::uint64_t, std::string>> invented;  // (last event, token), oldest first once sorted
  std::size_t held = 0;
  presets.for_each<&game::SrHostPreset::page_seen>([&](std::string_view key, std::uint64_t at) {
    if (sr_host_preset(sr, key)) {
      ++held;
    } else if (key != token) {
      invented.emplace_back(at, key);
    }
  });
  state.sr_page_seen_held = held;
  std::sort(invented.begin(), invented.end());
  // Down to 7/8 of the bound at once, so a pass runs once per many new presets.
  constexpr std::size_t kKeep = kSrMaxPagePresets - kSrMaxPagePresets / 8;
  std::size_t kept = invented.size() + (sr_host_preset(sr, token) ? 0 : 1);
  for (const auto& [at, key] : invented) {
    if (kept <= kKeep) break;
    forget_page_state(sr, key);
    presets.forget_page_notes(key);
    --kept;
  }
}

Handler relay_to_previews(State& state, const PageEvent& event) {
  co_await state.pages->emit_room_except(game::preview_room(event.token), event.socket_id, event.name, event.payload);
}

}  // namespace cv::overlay::pages
