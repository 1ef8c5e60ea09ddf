// The games' halves of one tick pass: plain functions over one game's state,
// which never wait, handing back what the game's runner performs
// afterwards. No I/O and no clock of their own: `now` comes in.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "games/battle_score.h"
#include "games/coin_match.h"
#include "games/disc_drop.h"
#include "games/guess_the_number.h"
#include "overlay/game_host/state.h"

namespace cv::overlay::game {

inline constexpr std::chrono::milliseconds kTickPeriod{200};
inline constexpr std::uint64_t kThroneKingEndingDelayMs = 175;
inline constexpr std::uint64_t kTickSaveIntervalMs = 1'000;
inline constexpr std::uint64_t kStreakPruneEveryMs = 30'000;
inline constexpr std::uint64_t kSeenGiftKeptMs = 60'000;
inline constexpr std::uint64_t kGiftStreakKeptMs = 600'000;
inline constexpr std::uint64_t kVouchPruneEveryMs = 60'000;
inline constexpr std::uint64_t kChatVouchMarkKeptMs = 20'001;

// Whole seconds from `mark` to `now`; the mark moves on by them and keeps the
// part of a second that is left. A clock that stepped back before the mark
// moves the mark to now and counts nothing.
std::uint64_t count_whole_seconds(std::uint64_t& mark, std::uint64_t now);

// When the next pass is due after the one scheduled for `last` has run and
// the clock reads `now`: one period on, or at once when that time has already
// gone by. Expiries missed in a stall thus make one pass, not a burst.
std::chrono::steady_clock::time_point next_tick_deadline(std::chrono::steady_clock::time_point last,
                                                         std::chrono::steady_clock::time_point now);

ThroneKingOutputs throne_king_tick(ThroneKingGame& game, std::uint64_t now);
GuessOutputs guess_tick(GuessTheNumber& game, std::uint64_t now);
DiscDropOutputs disc_drop_tick(DiscDropState& game, std::uint64_t now);
CoinMatchOutputs coin_match_tick(CoinMatchBundle& bundle, LocalOverlayState& local, std::uint64_t now);
std::vector<BattleOutputItem> battle_score_tick(BattleScoreEngine& engine, std::uint64_t now);

}  // namespace cv::overlay::game
