// Engine.IO v4 packets and the polling payload: a packet is its type digit
// followed by its data; a payload joins packets with the record separator
// 0x1E, binary packets there being "b" + base64. Over WebSocket a text frame
// is one packet and a binary frame is one binary message.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv::engineio {

enum class PacketType : std::uint8_t { Open = 0, Close = 1, Ping = 2, Pong = 3, Message = 4, Upgrade = 5, Noop = 6 };

struct Packet {
  PacketType type = PacketType::Message;
  std::string data;
  bool binary = false;  // a binary message; type is then Message
  bool operator==(const Packet&) const = default;
};

inline constexpr char kRecordSeparator = '\x1e';

// One text packet (a WebSocket text frame or one record of a payload).
std::optional<Packet> decode_packet(std::string_view text);
// The same, keeping the text's own buffer as the packet's data: a large
// message is not copied on its way up.
std::optional<Packet> decode_packet(std::string&& text);
// A polling request body. Nothing when any record is malformed.
std::optional<std::vector<Packet>> decode_payload(std::string_view body);

// An encoded packet ready to go out on either transport, shareable between
// sessions: the WebSocket frame bytes, with the type digit for text packets.
struct Frame {
  std::shared_ptr<const std::string> bytes;
  bool binary = false;
  bool droppable = false;  // while it waits in a session (Delivery::Droppable)
};

Frame text_frame(PacketType type, std::string_view data);
Frame message_frame(std::string_view text);
// The digit a message frame's bytes start with.
inline constexpr char kMessageDigit = '0' + static_cast<int>(PacketType::Message);
// A message frame from bytes written in place behind kMessageDigit, so a
// long message is not copied once more to be framed.
Frame message_frame_from_bytes(std::string bytes);
Frame binary_frame(std::string bytes);

// Polling response body for `frames`.
std::string encode_payload(const std::vector<Frame>& frames);

}  // namespace cv::engineio
