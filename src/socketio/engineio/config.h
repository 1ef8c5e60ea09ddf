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
  // What they may weigh (net::queued_frame_weight each); an empty buffer
  // takes one message whatever it weighs.
  std::size_t max_buffer_bytes = std::size_t{4} << 20;
  // With a bound on what every session's buffer may weigh together (0 for
  // none), a session whose buffer has stood still for `stall_time` (its
  // peer reads nothing) takes no more messages it may miss; past the
  // bound, those that wait in it and may go again are dropped
  // (Delivery::Droppable), and the other sessions take messages they may
  // miss while the total stays within four times the bound, or their
  // buffers are empty; past that, the sessions that hold the most drop
  // what waits in them and may go, until the total is back within three
  // times the bound. What a session must not miss it takes up to eight
  // times the bound, unless its peer reads nothing; refused, it closes.
  std::size_t max_buffered_total = 0;
  std::chrono::milliseconds stall_time{250};
  bool allow_polling = true;
  bool allow_websocket = true;
  bool cors = false;  // answer any origin (test peers in browsers)
  // Session ids; the default draws 15 random bytes as base64url (20 characters).
  std::function<std::string()> make_id;
};

}  // namespace cv::engineio
