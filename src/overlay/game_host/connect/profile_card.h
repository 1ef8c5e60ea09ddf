// Small helpers of the socket connect that other host code shares: the
// profile card as the pages show it, the rate-limited reload push of a
// page, and two lenient readers of page settings.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.h"
#include "overlay/game_host/state.h"

namespace cv::overlay::game {

// A preset gets at most this many reloads pushed within the window.
inline constexpr std::size_t kReloadsPerWindow = 4;
inline constexpr std::uint64_t kReloadWindowMs = 600'000;
// Above this many presets the reload marks are pruned of stale presets on
// insert; above the hard cap the presets reloaded longest ago go first.
inline constexpr std::size_t kReloadPruneAbove = 256;
inline constexpr std::size_t kReloadPresetsCap = 4096;
// The card shows the streamer as live while updates keep coming this often.
inline constexpr std::int64_t kCardLiveWindowMs = 90'000;

// The card's JSON object at `now`.
Json profile_card_json(const ProfileCard& card, std::uint64_t now);
// The same from the host's state.
Json profile_card_json(OverlayServerState& state);
// "tiktokCard:snapshot" to every card page.
boost::asio::awaitable<void> emit_tiktok_card_snapshot(OverlayServerState& state);

// Tells the page to reload, unless its preset has already been told too
// often lately; true when pushed.
bool push_overlay_reload(OverlayServerState& state, const std::string& socket_id, std::string_view token,
                         std::uint64_t now);
bool push_overlay_reload(OverlayServerState& state, const std::string& socket_id, std::string_view token);

// A copy of the settings without their "countdown" member.
Json settings_without_countdown(const Json& settings);
// True, a number other than 0 or a non-empty text; absent (null pointer),
// null, false, 0, "", arrays and objects are not.
bool json_truthy(const Json* value);

}  // namespace cv::overlay::game
