// Settings of one Engine.IO endpoint.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace cv::engineio {

struct EngineConfig {
  std::chrono::milliseconds ping_interval{25'000};
  std::chrono::milliseconds ping_timeout{20'000};
  std::chrono::milliseconds upgrade_timeout{10'000};
  std::size_t max_payload = 1'000'000;  // bytes of one POST body or one WebSocket message
  std::size_t max_buffer = 128;         // outbound messages waiting per session; more are dropped
  bool allow_polling = true;
  bool allow_websocket = true;
  bool cors = false;  // answer any origin (test peers in browsers)
  // Session ids; the default draws 15 random bytes as base64url (20 characters).
  std::function<std::string()> make_id;
};

}  // namespace cv::engineio
