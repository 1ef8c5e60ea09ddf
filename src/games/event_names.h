// Every socket.io and host event name the games emit, in one table, so the
// overlay pages and the host see one spelling. Preset events go to the
// overlay pages of one preset; host events become `event` messages.
#pragma once

#include <string_view>

namespace cv::events {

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
inline constexpr std::string_view kCoinMatchWinnerCard = "overlay:winner";

// Battle Score (sent to every overlay page)
inline constexpr std::string_view kBattleUpdate = "battleUpdate";

}  // namespace cv::events
