// The channels of the `event` messages the service sends the desktop host
// about games and overlay pages, each spelled once.
#pragma once

#include <string_view>

namespace cv::game_events {

// A winner's chat line (the pages get it as overlay:winnerChat).
inline constexpr std::string_view kHostWinnerChat = "winner-chat-message";
// Throne King
inline constexpr std::string_view kHostMatchEnded = "match-ended";
// Spin Royale: the wheel's roster, and the emptied one of a reset preset.
inline constexpr std::string_view kSpinRoyaleLeaderboard = "spin-royale-leaderboard";
static_assert(kSpinRoyaleLeaderboard.size() == 23);
// Disc Drop: the same payload as the pages' leaderboard.
inline constexpr std::string_view kDiscDropLeaderboardHostEvent = "overlay-discdrop-leaderboard";
static_assert(kDiscDropLeaderboardHostEvent.size() == 28);

// Overlay pages: a preset's first page came, its last one went.
inline constexpr std::string_view kHostOverlayConnected = "overlay-connected";
inline constexpr std::string_view kHostOverlayDisconnected = "overlay-disconnected";
// A page's status report.
inline constexpr std::string_view kHostOverlayStatus = "overlay-status";
// A round end a page reported (Spin Royale and Disc Drop).
inline constexpr std::string_view kHostRoundEnded = "overlay-round-ended";
// A finding of the Spin Royale guard, or a page's report of its own patched code.
inline constexpr std::string_view kHostTamper = "overlay-tamper";

}  // namespace cv::game_events
