// Battle Score from the live battle events: the engine keeps one record per
// streamer, and every change goes to all pages as a battle update.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <string_view>

#include "common/json.h"
#include "games/battle_score.h"
#include "overlay/game_host/state.h"

namespace cv::overlay::game {

// Streamers with a battle record; past it the least recently updated go
// first. The connector serves one streamer, so this only stops made-up names.
inline constexpr std::size_t kMaxBattleHosts = 64;

bool is_battle_event(std::string_view name);

// The event's change to `engine`, its output (if any) and the bound kept.
BattleOutput battle_feed(BattleScoreEngine& engine, std::string_view name, const Json& data, std::uint64_t now);

// The live-event step: the change, then the battle update.
boost::asio::awaitable<void> take_battle_event(OverlayServerState& state, std::string_view name, const Json& data);

}  // namespace cv::overlay::game
