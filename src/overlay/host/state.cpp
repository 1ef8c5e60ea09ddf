/*
 * Builds the host's shared state and holds the small helpers around it: lookups by preset token
 * and the ways a message reaches the host channel. The lookups only read, and a token without a
 * record is reported as absent instead of being created. send_host and send_host_event are
 * awaited, while relay_host_event is a plain function that tries once and counts what did not fit.
 */
#include "overlay/host/state.h"

#include <spdlog/spdlog.h>

#include <cassert>

#include "common/clock.h"

namespace cv::overlay::host {

namespace asio = boost::asio;

namespace {
constexpr std::uint64_t kRelayDropLogEveryMs = 10'000;
}

OverlayServerState::OverlayServerState(asio::any_io_executor executor, std::shared_ptr<PageIo> pages_,
                                       rt::Sender<SidecarMessage> host_tx_,
                                       std::shared_ptr<const OverlayConfig> assets_, std::uint64_t now)
    : game(asio::make_strand(std::move(executor))),
      pages(std::move(pages_)),
      host_tx(std::move(host_tx_)),
      assets(std::move(assets_)),
      tasks(game, rt::TaskGroup::Placement::OneStrand),
      board_links(std::make_shared<board::BoardLinks>()) {
  // Starting the marks at now instead of zero makes the first interval run from construction.
  local_overlay.coin_match_second_mark_ms = now;
  local_overlay.streak_prune_mark_ms = now;
  local_overlay.vouch_prune_mark_ms = now;
}

void assert_on_game_strand([[maybe_unused]] const OverlayServerState& state) {
  // With NDEBUG the assert expands to nothing, which is why the parameter is marked maybe_unused.
  assert(state.game.running_in_this_thread() && "game state touched off the game strand");
}

std::string preset_room(std::string_view token) { return "preset:" + std::string(token); }

bool is_preset_quarantined(OverlayServerState& state, std::string_view token) {
  auto& held = state.quarantined_presets;
  return held.find(token) != held.end();
}

bool preset_has_active_game(OverlayServerState& state, std::string_view token) {
  {
    auto& coin = state.coin_match;
    auto it = coin.matches.find(token);
    // A record alone is not enough here: it must be running and be of this very type.
    if (it != coin.matches.end() && it->second.running && it->second.type == "COIN_MATCH") return true;
  }
  {
    auto& sr = state.spin_royale;
    // For Spin Royale the existence of a match record already counts as active; the other games
    // also check a flag.
    if (sr.matches.find(token) != sr.matches.end()) return true;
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
    // Inclusive: a window that ends exactly at the given time still counts.
    if (card.window_until >= at) tokens.push_back(token);
  }
  return tokens;
}

std::optional<std::string> string_field_either(const Json& first, const Json& second, std::string_view key) {
  // The first object wins, even with an empty string. A missing key or a value that is not a
  // string falls through to the second.
  for (const Json* object : {&first, &second}) {
    if (!object->is_object()) continue;
    auto it = object->find(key);
    if (it != object->end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

asio::awaitable<void> send_host(OverlayServerState& state, SidecarMessage message) {
  co_await state.host_tx.send(std::move(message));
}

asio::awaitable<void> send_host_event(OverlayServerState& state, std::string channel, Json data) {
  SidecarMessage message = report::Event{std::move(channel), std::move(data), std::nullopt};
  co_await state.host_tx.send(std::move(message));
}

void relay_host_event(OverlayServerState& state, std::string channel, Json data) {
  SidecarMessage message = report::Event{std::move(channel), std::move(data), std::nullopt};
  // A closed channel means the writer has gone: nothing to count.
  if (state.host_tx.try_send(std::move(message)) != rt::TrySend::Full) return;
  const std::uint64_t dropped = ++state.relay_drops;
  const std::uint64_t now = now_ms();
  const std::uint64_t logged = state.relay_drops_logged_at;
  // Zero means nothing has been logged yet. Drops at 100 s, 103 s and 112 s log 1, stay silent,
  // then log 2, because the silent one remains in the count. A clock that stepped back logs at
  // once.
  if (logged != 0 && now >= logged && now - logged < kRelayDropLogEveryMs) return;
  state.relay_drops_logged_at = now;
  state.relay_drops = 0;
  spdlog::warn("overlay: host channel full, dropped {} page event(s) meant for the host", dropped);
}

}  // namespace cv::overlay::host
