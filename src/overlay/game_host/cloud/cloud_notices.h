// The cloud's notices, passed on by the forwarder as live events: vouches and
// reputation for the presets that show them, the admin's popup and the
// scammer alert for every preset with a page open.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "overlay/game_host/state.h"

namespace cv::overlay::game {

// A vouch shown from chat this recently keeps the cloud's copy off Coin Match.
inline constexpr std::uint64_t kRecentChatVouchMs = 5'000;

bool is_cloud_notice(std::string_view name);

// Presets whose Spin Royale vouch window is still open at `at`.
std::vector<std::string> spin_royale_vouch_presets(OverlayServerState& state, std::uint64_t at);

boost::asio::awaitable<void> take_cloud_notice(OverlayServerState& state, std::string_view name, const Json& data);

// "admin:popup" to every preset with a page open: the text trimmed and cut to
// its limit (nothing when empty), the duration clamped (the default when none).
// The host's broadcast and the cloud's notice read the duration each their way.
boost::asio::awaitable<void> show_admin_popup(OverlayServerState& state, std::string text,
                                              std::optional<std::int64_t> duration_ms);

}  // namespace cv::overlay::game
