// Every socket.io and host event name the games emit, in one table, so the
// overlay pages and the host see one spelling. Preset events go to the
// overlay pages of one preset; host events become `event` messages.
#pragma once

#include <string_view>

namespace cv::game_events {

// Overlay pages of every game (Guess the Number uses only these)
inline constexpr std::string_view kOverlayControl = "overlay:control";    // page commands
inline constexpr std::string_view kOverlaySettings = "overlay:settings";  // match settings
inline constexpr std::string_view kOverlaySync = "overlay:sync";          // clock, phase and result
inline constexpr std::string_view kWinnerAnnouncement = "overlay:winnerAnnouncement";
inline constexpr std::string_view kWinnerChat = "overlay:winnerChat";       // a winner's chat line
inline constexpr std::string_view kHostWinnerChat = "winner-chat-message";  // the same line, for the host

// Throne King
inline constexpr std::string_view kHostMatchEnded = "match-ended";

// Coin Match
inline constexpr std::string_view kCoinMatchReset = "overlay:reset";
inline constexpr std::string_view kCoinMatchStarted = "overlay:matchStarted";
inline constexpr std::string_view kCoinMatchBid = "overlay:giftReceived";
inline constexpr std::string_view kCoinMatchTieOvertime = "overlay:tieOvertime";
inline constexpr std::string_view kCoinMatchVouch = "overlay:vouch";
// The winner card; when the cloud vouches for the match, its proof fields ride on it.
inline constexpr std::string_view kCoinMatchWinnerCard = "vouchAvailable";
static_assert(kCoinMatchWinnerCard.size() == 14);

// Battle Score (sent to every overlay page)
inline constexpr std::string_view kBattleUpdate = "battleUpdate";

// Spin Royale: the emptied roster of a reset preset, for the host.
inline constexpr std::string_view kSpinRoyaleLeaderboard = "spin-royale-leaderboard";
static_assert(kSpinRoyaleLeaderboard.size() == 23);

// Disc Drop
// Commands to the preset's pages ({"command": "start" | "pause" | ...}).
inline constexpr std::string_view kDiscDropControlEvent = kOverlayControl;
// {"settings": ...} ahead of a start.
inline constexpr std::string_view kDiscDropSettingsEvent = kOverlaySettings;
// The celebration of the last survivor; also credits the champions board.
inline constexpr std::string_view kDiscDropMatchEndEvent = "discDrop:matchEnd";
// A new round with its slot layout.
inline constexpr std::string_view kDiscDropRoundStartEvent = "discDrop:roundStart";
// The leaderboard of a preset, and the same payload for the host.
inline constexpr std::string_view kDiscDropLeaderboardEvent = "discDrop:leaderboard";
inline constexpr std::string_view kDiscDropLeaderboardHostEvent = "overlay-discdrop-leaderboard";
inline constexpr std::string_view kDiscDropChampionsEvent = "discDrop:champions";
// Sent every counted second by the game tick while a join or buyback window runs.
inline constexpr std::string_view kDiscDropJoinTimerEvent = "discDrop:joinTick";
inline constexpr std::string_view kDiscDropBuybackTimerEvent = "discDrop:buybackTick";

static_assert(kDiscDropControlEvent.size() == 15);
static_assert(kDiscDropSettingsEvent.size() == 16);
static_assert(kDiscDropMatchEndEvent.size() == 17);
static_assert(kDiscDropRoundStartEvent.size() == 19);
static_assert(kDiscDropLeaderboardEvent.size() == 20);
static_assert(kDiscDropLeaderboardHostEvent.size() == 28);
static_assert(kDiscDropJoinTimerEvent.size() == 17);
static_assert(kDiscDropBuybackTimerEvent.size() == 20);

}  // namespace cv::game_events
