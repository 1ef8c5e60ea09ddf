// The socket.io event names the service and the overlay pages exchange, each
// spelled once: what the games and the overlay host emit to the pages, and
// the page events the overlay's routes take.
#pragma once

#include <string_view>

namespace cv::game_events {

// Overlay pages of every game (Guess the Number uses only these)
inline constexpr std::string_view kOverlayControl = "overlay:control";    // page commands
inline constexpr std::string_view kOverlaySettings = "overlay:settings";  // match settings
inline constexpr std::string_view kOverlaySync = "overlay:sync";          // clock, phase and result
inline constexpr std::string_view kOverlayState = "overlay:state";        // a preset's Coin Match state
inline constexpr std::string_view kOverlayReload = "overlay:reload";      // the page reloads itself
inline constexpr std::string_view kWinnerAnnouncement = "overlay:winnerAnnouncement";
inline constexpr std::string_view kWinnerChat = "overlay:winnerChat";  // a winner's chat line
// How many overlay pages of the preset are open.
inline constexpr std::string_view kPresetOverlayCount = "preset:obsOverlayCount";
// The streamer's profile card.
inline constexpr std::string_view kProfileCardSnapshot = "tiktokCard:snapshot";

// Throne King, Coin Match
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

// Spin Royale, to the pages
inline constexpr std::string_view kSrPaused = "spinRoyale:paused";            // {"paused": held}
inline constexpr std::string_view kSrServerPicks = "spinRoyale:serverPicks";  // {"enabled": true}
inline constexpr std::string_view kSrEntries = "spinRoyale:entries";          // the entries views' wheel
inline constexpr std::string_view kSrEntriesSettings = "spinRoyale:entriesSettings";
inline constexpr std::string_view kSrLeaderboard = "spinRoyale:leaderboard";  // to the dashboard previews
// Spin Royale, both ways: the wheel page's full state.
inline constexpr std::string_view kSrPlayerSync = "spinRoyale:playerSync";
// Spin Royale, from the pages
inline constexpr std::string_view kSrSpin = "spinRoyale:spin";
inline constexpr std::string_view kSrSpinRequest = "spinRoyale:spinRequest";
inline constexpr std::string_view kSrRoundEnded = "spinRoyale:roundEnded";
inline constexpr std::string_view kSrInstantWin = "spinRoyale:instantWin";
inline constexpr std::string_view kSrMatchEnd = "spinRoyale:matchEnd";
// The page-patched report; its name is ours to choose, the Spin Royale page uses the same.
inline constexpr std::string_view kSrPagePatched = "spinRoyale:wasPatched";
static_assert(kSrPagePatched.size() == 21);

// Disc Drop
// Commands to the preset's pages ({"command": "start" | "pause" | ...}).
inline constexpr std::string_view kDiscDropControlEvent = kOverlayControl;
// {"settings": ...} ahead of a start.
inline constexpr std::string_view kDiscDropSettingsEvent = kOverlaySettings;
// The celebration of the last survivor; also credits the champions board.
inline constexpr std::string_view kDiscDropMatchEndEvent = "discDrop:matchEnd";
// A new round with its slot layout.
inline constexpr std::string_view kDiscDropRoundStartEvent = "discDrop:roundStart";
// The leaderboard of a preset.
inline constexpr std::string_view kDiscDropLeaderboardEvent = "discDrop:leaderboard";
inline constexpr std::string_view kDiscDropChampionsEvent = "discDrop:champions";
// Sent every counted second by the game tick while a join or buyback window runs.
inline constexpr std::string_view kDiscDropJoinTimerEvent = "discDrop:joinTick";
inline constexpr std::string_view kDiscDropBuybackTimerEvent = "discDrop:buybackTick";
// From the pages, and relayed to the preset's other pages.
inline constexpr std::string_view kDiscDropPlayerSync = "discDrop:playerSync";
inline constexpr std::string_view kDiscDropRoundEnded = "discDrop:roundEnded";
inline constexpr std::string_view kDiscDropRespawn = "discDrop:respawn";

// Generic page events, relayed to the preset's other pages.
inline constexpr std::string_view kOverlaySoundEffect = "overlay:soundEffect";

static_assert(kDiscDropControlEvent.size() == 15);
static_assert(kDiscDropSettingsEvent.size() == 16);
static_assert(kDiscDropMatchEndEvent.size() == 17);
static_assert(kDiscDropRoundStartEvent.size() == 19);
static_assert(kDiscDropLeaderboardEvent.size() == 20);
static_assert(kDiscDropJoinTimerEvent.size() == 17);
static_assert(kDiscDropBuybackTimerEvent.size() == 20);

}  // namespace cv::game_events
