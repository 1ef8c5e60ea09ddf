// The cloud link's side of Engine.IO and socket.io, as a client: what each
// text frame from the cloud means, and the frames the client writes. A server
// may send what a server's own parser would refuse, so frames are read
// leniently and anything unusable is ignored.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace cv::cloud {

struct IncomingFrame {
  enum class Kind {
    Ignored,  // nothing to do: a pong, an upgrade, "2probe", an unusable packet
    Open,     // Engine.IO OPEN: answer with the namespace connect once
    Ping,     // exactly "2": answer "3"
    Connect,  // socket.io CONNECT on the namespace
    Closed,   // Engine.IO CLOSE, socket.io DISCONNECT or CONNECT_ERROR
    Event,    // socket.io EVENT whose array starts with a name
  };
  Kind kind = Kind::Ignored;
  // Event
  std::string name;
  Json data;  // null when the array held only the name
  std::optional<std::uint64_t> ack_id;
  // Open: the server's heartbeat, when its payload states it
  std::optional<std::uint64_t> ping_interval_ms;
  std::optional<std::uint64_t> ping_timeout_ms;
};

IncomingFrame classify_frame(std::string_view text);

// How long the server may stay silent after its OPEN packet `open`: its ping
// interval and time-out together, Engine.IO's defaults for those it left out,
// kept between 1 s and 10 min whatever the figures.
std::chrono::milliseconds silence_limit(const IncomingFrame& open);

// "40" and the auth object.
std::string connect_frame(const Json& auth);
// "42" and [event] when data is null, [event, data] otherwise.
std::string emit_frame(std::string_view event, const Json& data);
// "43", the ack id, and [data].
std::string ack_frame(std::uint64_t ack_id, const Json& data);
// Engine.IO pong.
inline constexpr std::string_view kPongFrame = "3";

}  // namespace cv::cloud
