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

namespace overlay::cmd {

// The host's commands of the same names travel on unchanged.
using Broadcast = cv::cmd::OverlayBroadcast;
using GameControl = cv::cmd::GameControl;
using GameQuery = cv::cmd::GameQuery;
using CloudVouchResult = cv::cmd::CloudVouchResult;
struct InputState { Json data; };
using SetSrGuard = cv::cmd::SetSrGuard;
struct Shutdown {};

}  // namespace overlay::cmd

using OverlayCommand =
    std::variant<overlay::cmd::Broadcast, overlay::cmd::GameControl, overlay::cmd::GameQuery,
                 overlay::cmd::CloudVouchResult, overlay::cmd::InputState, overlay::cmd::SetSrGuard,
                 overlay::cmd::Shutdown>;

struct OverlayConfig {
  std::string overlay_token;
  std::optional<std::uint16_t> port;  // 0 from the host counts as absent
  std::string overlays_dir;
  std::array<std::uint8_t, 32> key{};
  std::unordered_map<std::string, std::string> manifest;
};

}  // namespace cv
