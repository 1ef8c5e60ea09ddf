/*
 * Accepts the games' outputs and discards them: each coroutine takes its list by value and
 * finishes at once, so awaiting one neither delays the caller nor sends anything to a page.
 */
#include "overlay/host/dispatch.h"

namespace cv::overlay::host {

namespace asio = boost::asio;

// Skeleton: filled in by the output-dispatch work.
asio::awaitable<void> dispatch_game_outputs(OverlayServerState&, GameEmits) { co_return; }
asio::awaitable<void> broadcast_battle_update(OverlayServerState&, std::vector<BattleOutputItem>) { co_return; }
asio::awaitable<void> run_coin_match_outputs(OverlayServerState&, CoinMatchOutputs) { co_return; }
asio::awaitable<void> run_throne_king_outputs(OverlayServerState&, ThroneKingOutputs) { co_return; }
asio::awaitable<void> run_guess_outputs(OverlayServerState&, GuessOutputs) { co_return; }
asio::awaitable<void> run_disc_drop_outputs(OverlayServerState&, DiscDropOutputs) { co_return; }

}  // namespace cv::overlay::host
