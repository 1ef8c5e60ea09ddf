// game_control: the host drives one game of a preset. The command is applied
// to the game's state with no wait (control_games.h), then the game's runner
// performs what the game produced.
#include "overlay/game_host/commands/control.h"

#include <utility>

#include "common/clock.h"
#include "games/disc_drop_champions.h"
#include "games/page_events.h"
#include "overlay/game_host/commands/control_games.h"
#include "overlay/game_host/connect/presence.h"
#include "overlay/game_host/dispatch.h"
#include "overlay/game_host/spin_royale/sr_guard.h"
#include "overlay/game_host/store_files/save_writers.h"

namespace cv::overlay::game {

namespace asio = boost::asio;

namespace {

// The preset's champions board goes; its pages get the now empty list.
asio::awaitable<void> reset_champions(OverlayServerState& state, std::string_view token) {
  GameEmits emits;
  {
    auto& boards = state.dd_champions;
    if (auto it = boards.find(token); it != boards.end()) boards.erase(it);
    hand_save(state, persist_champions(boards));
    emits.push_back(game_emit_preset(token, game_events::kDiscDropChampionsEvent, champions_json(boards, token)));
  }
  co_await dispatch_game_outputs(state, std::move(emits));
}

}  // namespace

asio::awaitable<void> handle_game_control(OverlayServerState& state, cmd::GameControl control) {
  const ControlFrame frame = control_frame(control.method, control.token, control.args, game_now(state));
  const std::string& engine = control.engine;

  if (engine == "spinRoyale") {
    SpinRoyaleOutputs outputs = spin_royale_control(state.spin_royale, frame);
    hand_saves(state);
    if (control.method == "endAll") {
      co_await release_all_quarantines(state);
    } else if (!outputs.empty() && (control.method == "startMatch" || control.method == "startAnotherRound" ||
                                    is_reset_method(control.method))) {
      // A new round on the dashboard's word lifts the hold; the pages then
      // play on the server's picks while the guard watches this preset.
      co_await release_quarantine(state, control.token);
      if (sr_guard_active_for(state, control.token)) {
        Json picks = Json::object();
        picks["enabled"] = true;
        co_await state.pages->emit_room(preset_room(control.token), std::string(game_events::kSrServerPicks), std::move(picks));
      }
    }
    co_await run_spin_royale_outputs(state, std::move(outputs));
    // A reset emptied the wheel: its entries views show that at once.
    if (is_reset_method(control.method)) {
      if (StatePtr self = state.weak_from_this().lock()) co_await push_sr_entries(std::move(self), control.token);
    }
  } else if (engine == "throneKing") {
    ThroneKingOutputs outputs = throne_king_control(state.throne_king, frame);
    co_await run_throne_king_outputs(state, std::move(outputs));
  } else if (engine == "guessTheNumber") {
    GuessOutputs outputs = guess_control(state.guess_the_number, frame);
    co_await run_guess_outputs(state, std::move(outputs));
  } else if (engine == "discDrop") {
    DiscDropOutputs outputs = disc_drop_control(state.disc_drop, frame);
    hand_saves(state);
    co_await run_disc_drop_outputs(state, std::move(outputs));
    if (control.method == "resetChampions") co_await reset_champions(state, control.token);
  } else if (engine == "coinMatch") {
    CoinMatchOutputs outputs = coin_match_control(state.coin_match, state.local_overlay, frame);
    co_await run_coin_match_outputs(state, std::move(outputs));
  } else if (engine == "battleScore") {
    if (control.method == "reset") battle_score_control(state.battle_score, frame);
  }
  // Unknown engines: nothing.
}

}  // namespace cv::overlay::game
