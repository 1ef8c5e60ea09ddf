// Handles one host command inside the main task.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "app/core_state.h"
#include "host/host_message.h"

namespace cv {

boost::asio::awaitable<void> dispatch(CoreState& core, HostMessage message);

// The overlay key from its hexadecimal text, or the reason it is unusable
// ("overlay key not hex: ..." / "overlay key must be 32 bytes ...").
struct OverlayKey {
  std::optional<std::array<std::uint8_t, 32>> key;
  std::string error;
};
OverlayKey decode_overlay_key(std::string_view hex);

// The status line every configure answers with; never shows secrets.
std::string configured_line(const SidecarConfig& config);

}  // namespace cv
