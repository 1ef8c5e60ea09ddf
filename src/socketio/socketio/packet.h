// socket.io v5 packets: "<type>[<attachments>-][<namespace>,][<id>][<json>]".
// Binary values travel as attachments after the text packet; here they are
// binary nodes of the JSON tree, swapped for {"_placeholder":true,"num":N}
// on the way out and back on the way in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace cv::sio {

enum class PacketType : std::uint8_t {
  Connect = 0, Disconnect = 1, Event = 2, Ack = 3, ConnectError = 4, BinaryEvent = 5, BinaryAck = 6
};

struct Packet {
  PacketType type = PacketType::Event;
  std::string nsp = "/";
  std::optional<std::uint64_t> id;
  Json data;  // null: no payload
  bool operator==(const Packet&) const = default;
};

// Event names a peer may not send: they name the socket's own life events.
bool is_reserved_event(std::string_view name);

// More attachments than this in one packet are refused.
inline constexpr std::size_t kMaxAttachments = 10'000;

// The text part of a packet. On success `attachments` tells how many binary
// messages must follow (0 for plain packets). On failure fills `error`.
std::optional<Packet> parse_packet(std::string_view text, std::size_t& attachments, std::string* error = nullptr);

// Puts the attachments back in place of their placeholders; false when a
// placeholder is malformed or names a missing attachment.
bool reconstruct(Json& data, std::vector<std::string>& attachments);

// A packet as it goes on the wire: its text, then one binary message per
// attachment. Types Event/Ack become their binary forms when the data holds
// binary nodes.
struct Encoded {
  std::string text;
  std::vector<std::string> attachments;
};
Encoded encode(const Packet& packet);

// Appends the text of an event packet with one argument that is already
// written as compact JSON holding no binary values: the text encode() gives
// for that packet, without reading the argument back.
void write_event_text(std::string_view nsp, std::string_view event, std::string_view argument, std::string& out);
// The same for the arguments `args` as values, so a broadcast writes its
// packet straight into its frame; false, with nothing appended, when they
// hold binary values, which go as attachments (encode()).
bool write_event_values(std::string_view nsp, std::string_view event, const Json& args, std::string& out);

Json binary_value(std::string_view bytes);
// Bytes of a binary node; empty for anything else.
std::string binary_bytes(const Json& value);

// Reassembles packets from a stream of engine messages.
class Decoder {
 public:
  enum class Status { Incomplete, Ready, Error };
  Status feed_text(std::string_view text);
  Status feed_binary(std::string bytes);
  // After Ready.
  Packet take() { return std::move(ready_); }
  const std::string& error() const { return error_; }

 private:
  Status fail(std::string message);
  Packet ready_;
  std::optional<Packet> pending_;
  std::size_t expected_ = 0;
  std::vector<std::string> buffers_;
  std::string error_;
};

}  // namespace cv::sio
