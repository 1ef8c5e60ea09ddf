// What the service core hands the overlay server, and the configuration it
// starts with.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "common/json.h"
#include "host/host_message.h"

namespace cv {

namespace overlay_cmd {

// The host's commands of the same names travel on unchanged.
using Broadcast = cmd::OverlayBroadcast;
using GameControl = cmd::GameControl;
using GameQuery = cmd::GameQuery;
using CloudVouchResult = cmd::CloudVouchResult;
struct InputState { Json data; };
using SetSrGuard = cmd::SetSrGuard;
struct Shutdown {};

}  // namespace overlay_cmd

using OverlayCommand =
    std::variant<overlay_cmd::Broadcast, overlay_cmd::GameControl, overlay_cmd::GameQuery,
                 overlay_cmd::CloudVouchResult, overlay_cmd::InputState, overlay_cmd::SetSrGuard,
                 overlay_cmd::Shutdown>;

struct OverlayConfig {
  std::string overlay_token;
  std::optional<std::uint16_t> port;  // 0 from the host counts as absent
  std::string overlays_dir;
  std::array<std::uint8_t, 32> key{};
  std::unordered_map<std::string, std::string> manifest;
};

}  // namespace cv
