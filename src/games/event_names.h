// Socket.io event names and host event channels that the games send, chosen
// once here; the overlay pages listen for exactly these texts.
#pragma once

#include <string_view>

namespace cv {

// Disc Drop
// Commands to the preset's pages ({"command": "start" | "pause" | ...}).
inline constexpr std::string_view kDiscDropControlEvent = "overlay:control";
// {"settings": ...} ahead of a start.
inline constexpr std::string_view kDiscDropSettingsEvent = "overlay:settings";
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

}  // namespace cv
