// The cloud's notices, passed on by the forwarder as live events: vouches and
// reputation for the presets that show them, the admin's popup and the
// scammer alert for every preset with a page open.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "overlay/host/state.h"

namespace cv::overlay::host {

// A vouch shown from chat this recently keeps the cloud's copy off Coin Match.
inline constexpr std::uint64_t kRecentChatVouchMs = 5'000;

bool is_cloud_notice(std::string_view name);

// Presets whose Spin Royale vouch window is still open at `at`.
std::vector<std::string> spin_royale_vouch_presets(OverlayServerState& state, std::uint64_t at);

boost::asio::awaitable<void> take_cloud_notice(OverlayServerState& state, std::string_view name, const Json& data);

}  // namespace cv::overlay::host
