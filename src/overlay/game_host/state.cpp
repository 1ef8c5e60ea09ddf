/*
 * Builds the host's shared record and answers questions that cut across the games, such as whether
 * a preset is in play. The constructor ties the task group to the new game strand and the outbox
 * to the shared byte budget. The lookups go by preset token and never suspend, so a caller on the
 * strand can act on an answer before another handler changes it.
 */
#include "overlay/game_host/state.h"

#include <cassert>
#include <cstdint>

#include "common/clock.h"

namespace cv::overlay::game {

namespace asio = boost::asio;

// Members initialise in the header's declaration order: `budget` reads the already moved-in
// `host_tx`, `tasks` needs `game`, and `host_outbox` needs `budget`. Reordering those fields would
// break this.
OverlayServerState::OverlayServerState(asio::any_io_executor executor, std::shared_ptr<PageIo> pages_,
                                       rt::Sender<SidecarMessage> host_tx_,
                                       std::shared_ptr<const OverlayConfig> assets_, std::uint64_t now)
    : game(asio::make_strand(std::move(executor))),
      pages(std::move(pages_)),
      host_tx(std::move(host_tx_)),
      budget(host_tx.budget() ? host_tx.budget() : std::make_shared<rt::ByteBudget>(SIZE_MAX)),
      assets(std::move(assets_)),
      tasks(game, rt::TaskGroup::Placement::OneStrand),
      host_outbox(HostOutboxLimits{}, budget),
      board_links(std::make_shared<board::BoardLinks>()) {
  // The tick's start_counting does not cover these three marks, so they get their starting time
  // here.
  local_overlay.coin_match_second_mark_ms = now;
  local_overlay.streak_prune_mark_ms = now;
  local_overlay.vouch_prune_mark_ms = now;
}

// With NDEBUG the assert vanishes and `state` goes unused, hence the attribute.
void assert_on_game_strand([[maybe_unused]] const OverlayServerState& state) {
  assert(state.game.running_in_this_thread() && "game state touched off the game strand");
}

std::string preset_room(std::string_view token) { return "preset:" + std::string(token); }

bool is_preset_quarantined(OverlayServerState& state, std::string_view token) {
  return state.sr_presets.has<&SrHostPreset::held_at>(token);
}

// The first game in play settles it; battle score is not consulted.
bool preset_has_active_game(OverlayServerState& state, std::string_view token) {
  {
    auto& coin = state.coin_match;
    auto it = coin.matches.find(token);
    // A running match of another type does not count.
    if (it != coin.matches.end() && it->second.running && it->second.type == "COIN_MATCH") return true;
  }
  {
    auto& sr = state.spin_royale;
    if (sr_find_match(sr, token)) return true;
  }
  {
    auto& tk = state.throne_king;
    auto it = tk.matches.find(token);
    if (it != tk.matches.end() && it->second.match_active) return true;
  }
  {
    auto& guess = state.guess_the_number;
    auto it = guess.rounds.find(token);
    if (it != guess.rounds.end() && it->second.active) return true;
  }
  auto& dd = state.disc_drop;
  auto it = dd.matches.find(token);
  return it != dd.matches.end() && it->second.is_active;
}

std::vector<std::string> coin_match_vouch_presets(OverlayServerState& state, std::uint64_t at) {
  std::vector<std::string> tokens;
  auto& local = state.local_overlay;
  for (const auto& [token, card] : local.coin.winner_cards) {
    // The end is inclusive: a window until 5000 is listed at 5000 but not at 5001.
    if (card.window_until >= at) tokens.push_back(token);
  }
  return tokens;
}

// `first` wins when both hold a string, even an empty one; a number or null there falls through to
// `second`.
std::optional<std::string> string_field_either(const Json& first, const Json& second, std::string_view key) {
  for (const Json* object : {&first, &second}) {
    if (!object->is_object()) continue;
    auto it = object->find(key);
    if (it != object->end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace cv::overlay::game
