// Reading the cloud's frames by their leading characters, in the order that
// decides between overlapping forms ("2" is a ping, "2probe" is not).
#include "cloud/cloud_packet.h"

#include <algorithm>
#include <charconv>

#include "common/json_reader.h"
#include "common/saturating.h"
#include "common/json_writer.h"
#include "socketio/engineio/packet.h"
#include "socketio/socketio/packet.h"

namespace cv::cloud {

namespace {

using Kind = IncomingFrame::Kind;

// Engine.IO's own defaults, for an OPEN packet that does not state them.
constexpr std::uint64_t kDefaultPingIntervalMs = 25'000;
constexpr std::uint64_t kDefaultPingTimeoutMs = 20'000;
// A server's figures are kept within these: less gives a live link no time
// to connect, more keeps a dead one for too long.
constexpr std::uint64_t kLeastSilenceMs = 1'000;
constexpr std::uint64_t kMostSilenceMs = 600'000;

IncomingFrame of(Kind kind) {
  IncomingFrame out;
  out.kind = kind;
  return out;
}

std::optional<std::uint64_t> whole_ms(const Json& open, const char* key) {
  auto it = open.find(key);
  if (it == open.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_float()) {
    const double v = it->get<double>();
    if (v >= 0 && v < 1.8e19) return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

IncomingFrame open_frame(std::string_view payload) {
  IncomingFrame out;
  out.kind = Kind::Open;
  Json open;
  if (json::Reader(payload).read_document(open) && open.is_object()) {
    out.ping_interval_ms = whole_ms(open, "pingInterval");
    out.ping_timeout_ms = whole_ms(open, "pingTimeout");
  }
  return out;
}

IncomingFrame event_frame(std::string_view body) {
  IncomingFrame out;
  std::size_t digits = 0;
  while (digits < body.size() && body[digits] >= '0' && body[digits] <= '9') ++digits;
  if (digits > 0) {
    std::uint64_t id = 0;
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + digits, id);
    // A run too long for 64 bits is still skipped, leaving an event without ack.
    if (ec == std::errc() && ptr == body.data() + digits) out.ack_id = id;
    body.remove_prefix(digits);
  }
  Json array;
  if (!json::Reader(body).read_document(array)) return {};
  if (!array.is_array() || array.empty() || !array[0].is_string()) return {};
  out.kind = Kind::Event;
  out.name = array[0].get<std::string>();
  if (array.size() > 1) out.data = std::move(array[1]);
  return out;
}

IncomingFrame socketio_frame(std::string_view rest) {
  if (rest.empty()) return {};
  const char type = rest.front();
  std::string_view body = rest.substr(1);
  if (!body.empty() && body.front() == '/') {
    const auto comma = body.find(',');
    if (comma != std::string_view::npos) body.remove_prefix(comma + 1);
  }
  switch (type) {
    case '0': return of(Kind::Connect);
    case '1':
    case '4': return of(Kind::Closed);
    case '2': return event_frame(body);
    default: return {};
  }
}

}  // namespace

std::chrono::milliseconds silence_limit(const IncomingFrame& open) {
  const std::uint64_t stated = sat::add(open.ping_interval_ms.value_or(kDefaultPingIntervalMs),
                                        open.ping_timeout_ms.value_or(kDefaultPingTimeoutMs));
  return std::chrono::milliseconds(std::clamp(stated, kLeastSilenceMs, kMostSilenceMs));
}

IncomingFrame classify_frame(std::string_view text) {
  if (text.empty()) return {};
  switch (text.front()) {
    case '0': return open_frame(text.substr(1));
    case '2': return of(text.size() == 1 ? Kind::Ping : Kind::Ignored);
    case '4': return socketio_frame(text.substr(1));
    case '1': return of(Kind::Closed);
    default: return {};
  }
}

std::string connect_frame(const Json& auth) {
  std::string out = "40";
  json::write(auth, out);
  return out;
}

// The server's encoders give the same bytes for these packets.
std::string emit_frame(std::string_view event, const Json& data) {
  sio::Packet packet;
  packet.type = sio::PacketType::Event;
  packet.data = Json::array();
  packet.data.push_back(std::string(event));
  if (!data.is_null()) packet.data.push_back(data);
  return *engineio::message_frame(sio::encode(packet).text).bytes;
}

std::string ack_frame(std::uint64_t ack_id, const Json& data) {
  sio::Packet packet;
  packet.type = sio::PacketType::Ack;
  packet.id = ack_id;
  packet.data = Json::array();
  packet.data.push_back(data);
  return *engineio::message_frame(sio::encode(packet).text).bytes;
}

}  // namespace cv::cloud
