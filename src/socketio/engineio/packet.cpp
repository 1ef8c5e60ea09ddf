/*
 * Converts between wire text and packets: decode_packet reads one record, decode_payload splits a
 * polling body into several, and the frame functions encode outgoing packets. A frame's bytes are
 * constant and shared, so one encoding serves many sessions; encode_payload adds what only polling
 * needs.
 */
#include "socketio/engineio/packet.h"

#include "common/base64.h"

namespace cv::engineio {

std::optional<Packet> decode_packet(std::string_view text) {
  // "4hi" becomes a Message holding "hi", and a lone "3" a Pong with empty data; empty text or
  // another first character is refused.
  if (text.empty() || text[0] < '0' || text[0] > '6') return std::nullopt;
  return Packet{static_cast<PacketType>(text[0] - '0'), std::string(text.substr(1)), false};
}

std::optional<Packet> decode_packet(std::string&& text) {
  if (text.empty() || text[0] < '0' || text[0] > '6') return std::nullopt;
  // Read before the erase, which removes the digit.
  const auto type = static_cast<PacketType>(text[0] - '0');
  text.erase(0, 1);
  return Packet{type, std::move(text), false};
}

std::optional<std::vector<Packet>> decode_payload(std::string_view body) {
  std::vector<Packet> out;
  for (;;) {
    auto sep = body.find(kRecordSeparator);
    // Without a separator `sep` is npos and the record is the rest of the body. An empty record,
    // from an empty body or a trailing separator, fails in decode_packet and refuses the whole
    // body.
    std::string_view record = body.substr(0, sep);
    if (!record.empty() && record[0] == 'b') {
      auto bytes = base64::decode(record.substr(1));
      if (!bytes) return std::nullopt;
      out.push_back(Packet{PacketType::Message, std::move(*bytes), true});
    } else {
      auto packet = decode_packet(record);
      if (!packet) return std::nullopt;
      out.push_back(std::move(*packet));
    }
    if (sep == std::string_view::npos) break;
    body.remove_prefix(sep + 1);
  }
  return out;
}

Frame text_frame(PacketType type, std::string_view data) {
  std::string bytes;
  bytes.reserve(data.size() + 1);
  bytes.push_back(static_cast<char>('0' + static_cast<int>(type)));
  bytes.append(data);
  return Frame{std::make_shared<const std::string>(std::move(bytes)), false};
}

Frame message_frame(std::string_view text) { return text_frame(PacketType::Message, text); }

// The caller must have put kMessageDigit first; it is not checked here.
Frame message_frame_from_bytes(std::string bytes) {
  return Frame{std::make_shared<const std::string>(std::move(bytes)), false};
}

Frame binary_frame(std::string bytes) { return Frame{std::make_shared<const std::string>(std::move(bytes)), true}; }

// A text frame "4hi" and a binary frame of the single byte 0x01 give "4hi", the separator, then
// "bAQ==".
std::string encode_payload(const std::vector<Frame>& frames) {
  std::string out;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (i > 0) out.push_back(kRecordSeparator);
    if (frames[i].binary) {
      out.push_back('b');
      out.append(base64::encode(*frames[i].bytes));
    } else {
      out.append(*frames[i].bytes);
    }
  }
  return out;
}

}  // namespace cv::engineio
