// Game outputs to the pages and the host: GameEmit lists performed in
// order, and the runners that turn each game's output items into them.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "games/battle_score.h"
#include "games/coin_match.h"
#include "games/disc_drop.h"
#include "games/game_emit.h"
#include "games/guess_the_number.h"
#include "games/spin_royale/outputs.h"
#include "games/throne_king.h"
#include "overlay/game_host/state.h"

namespace cv::overlay::game {

boost::asio::awaitable<void> dispatch_game_outputs(OverlayServerState& state, GameEmits emits);

boost::asio::awaitable<void> broadcast_battle_update(OverlayServerState& state, std::vector<BattleOutputItem> items);
boost::asio::awaitable<void> run_coin_match_outputs(OverlayServerState& state, CoinMatchOutputs outputs);
boost::asio::awaitable<void> run_throne_king_outputs(OverlayServerState& state, ThroneKingOutputs outputs);
boost::asio::awaitable<void> run_guess_outputs(OverlayServerState& state, GuessOutputs outputs);
// Disc Drop outputs with what they decide for the state already done, at
// the moment the engine produced them: each match end's champion credited, a
// reset's page syncs held. Sending them may come after a wait; a reset of the
// champions that comes meanwhile is not undone, the champions the pages are
// sent are the board as it stands when they go, and the items of a preset
// whose match the host started anew or reset meanwhile are not sent at all.
struct DecidedDiscDrop {
  DiscDropOutputs outputs;
  std::uint64_t now = 0;
  // Each preset's match as the decision left it: its `opened`, none if gone.
  std::map<std::string, std::optional<std::uint64_t>, std::less<>> matches;
};
DecidedDiscDrop decide_disc_drop_outputs(OverlayServerState& state, DiscDropOutputs outputs);
boost::asio::awaitable<void> send_disc_drop_outputs(OverlayServerState& state, DecidedDiscDrop decided);
// Both, for a caller that has not waited since the engine call.
boost::asio::awaitable<void> run_disc_drop_outputs(OverlayServerState& state, DiscDropOutputs outputs);
// Spin Royale items become emits, in order; a match-end notice goes to the
// cloud instead and makes no emit.
boost::asio::awaitable<void> run_spin_royale_outputs(OverlayServerState& state, SpinRoyaleOutputs outputs);

}  // namespace cv::overlay::game
