/*
 * Turns a client's byte stream into events and builds the frames sent back. next() alternates
 * between two states: it collects a header in header_, then moves payload until remaining_ is
 * zero. header_complete() checks a header before its payload is taken, and frame_complete()
 * decides whether the finished frame yields an event. Control payloads have their own buffer, so a
 * ping between two fragments leaves the half-built message intact. Errors go through fail(), which
 * sets done_ and ends reading for good.
 */
#include "net/ws_frame.h"

#include "common/text.h"

namespace cv::net {
namespace {

bool is_control(WsOpcode op) { return static_cast<std::uint8_t>(op) >= 8; }

bool is_known(std::uint8_t op) { return op <= 2 || (op >= 8 && op <= 10); }

// Codes a peer may send in a close frame; the rest are reserved or unused.
bool valid_close_code(std::uint16_t code) {
  // 1005 and 1006 stand for "no code" and "connection lost" and exist for local reporting only, so
  // they may not arrive in a frame.
  if (code >= 1000 && code <= 1013) return code != 1004 && code != 1005 && code != 1006;
  return code >= 3000;
}

// The payload may be at most 125 bytes, the limit for control frames; the caller keeps to it.
std::string control_frame(WsOpcode opcode, std::string_view payload) {
  WsHeader h = ws_frame_header(opcode, payload.size());
  std::string out(reinterpret_cast<const char*>(h.bytes.data()), h.size);
  out.append(payload);
  return out;
}

}  // namespace

std::optional<WsEvent> WsFrameReader::fail(std::uint16_t code) {
  done_ = true;
  message_.clear();
  message_.shrink_to_fit();
  WsEvent e;
  e.kind = WsEvent::Kind::Error;
  e.code = code;
  return e;
}

// Returns at most one event per call and leaves the bytes after it in `input`, so the caller
// repeats the call until it gets nullopt. All progress lives in members, so a frame may be split
// between reads at any byte.
std::optional<WsEvent> WsFrameReader::next(std::string_view& input) {
  while (!done_) {
    if (!in_frame_) {
      while (header_have_ < header_need_ && !input.empty()) {
        header_[header_have_++] = static_cast<unsigned char>(input.front());
        input.remove_prefix(1);
        if (header_have_ == 2) {
          // The first two bytes say how long the header is.
          if ((header_[1] & 0x80) == 0) return fail(kWsCloseProtocolError);  // clients must mask
          unsigned len7 = header_[1] & 0x7F;
          // Two fixed bytes, the extended length, then the four key bytes: a length field of 5
          // needs 6 bytes, 126 needs 8 and 127 needs 14, which fills header_.
          header_need_ = static_cast<std::uint8_t>(2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + 4);
        }
      }
      if (header_have_ < header_need_) return std::nullopt;
      if (auto error = header_complete()) return error;
      // An empty payload completes right here, without waiting for more input.
      if (remaining_ > 0) continue;
    } else if (remaining_ > 0) {
      if (input.empty()) return std::nullopt;
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, input.size()));
      // Control payloads are still collected while messages are passed over, because the peer's
      // pings and close must be answered or seen.
      if (!pass_over_ || is_control(opcode_)) {
        std::string& target = is_control(opcode_) ? control_ : message_;
        std::size_t at = target.size();
        target.append(input.data(), n);
        // The key index follows the position in the frame, not in this chunk: after 5 bytes from
        // an earlier read, the next byte uses key_[5 & 3], which is key_[1].
        for (std::size_t i = 0; i < n; ++i) target[at + i] = static_cast<char>(target[at + i] ^ key_[(frame_pos_ + i) & 3]);
      }
      input.remove_prefix(n);
      frame_pos_ += n;
      remaining_ -= n;
      if (remaining_ > 0) return std::nullopt;
    }
    // Reset before frame_complete(), since an event returns at once and the next call must begin
    // with a fresh header.
    in_frame_ = false;
    header_have_ = 0;
    header_need_ = 2;
    if (auto event = frame_complete()) return event;
  }
  return std::nullopt;
}

// Checks a complete header and sets up reading its payload; an Error event
// when the frame breaks the protocol or the size limit.
std::optional<WsEvent> WsFrameReader::header_complete() {
  const auto* h = header_.data();
  fin_ = (h[0] & 0x80) != 0;
  std::uint8_t op = h[0] & 0x0F;
  // The 0x70 bits belong to extensions, and none is negotiated.
  if ((h[0] & 0x70) != 0 || !is_known(op)) return fail(kWsCloseProtocolError);
  opcode_ = static_cast<WsOpcode>(op);
  std::uint64_t len = h[1] & 0x7F;
  std::size_t at = 2;
  if (len == 126) {
    len = (std::uint64_t{h[2]} << 8) | h[3];
    if (len < 126) return fail(kWsCloseProtocolError);  // not the shortest form
    at = 4;
  } else if (len == 127) {
    len = 0;
    for (std::size_t i = 0; i < 8; ++i) len = (len << 8) | h[2 + i];
    // A length that fits the two-byte form must use it.
    if (len < 65536) return fail(kWsCloseProtocolError);
    at = 10;
  }
  for (std::size_t i = 0; i < 4; ++i) key_[i] = h[at + i];
  if (is_control(opcode_)) {
    // 125 is the largest length the seven-bit field can state directly.
    if (!fin_ || len > 125) return fail(kWsCloseProtocolError);
    control_.clear();
  } else if (opcode_ == WsOpcode::Continuation) {
    if (!in_message_) return fail(kWsCloseProtocolError);
    // Compares with the room left instead of adding, as a 64-bit `len` could overflow the sum.
    // With a limit of 1000 and 900 bytes gathered, 100 more are allowed.
    if (len > max_message_ - std::min<std::uint64_t>(message_.size(), max_message_)) return fail(kWsCloseTooBig);
  } else {
    if (in_message_) return fail(kWsCloseProtocolError);  // a new message inside a fragmented one
    if (len > max_message_) return fail(kWsCloseTooBig);
    // Set for a one-frame message too; frame_complete() clears it when fin_ is set.
    in_message_ = true;
    message_binary_ = opcode_ == WsOpcode::Binary;
    message_.clear();
    // Its size at once, instead of doubling up to it (each step a block
    // of its own, the last up to twice the message); only up to a bound,
    // so a peer that announces much and sends little holds little.
    if (!pass_over_) message_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(len, kWsReserveAtMost)));
  }
  in_frame_ = true;
  remaining_ = len;
  frame_pos_ = 0;
  return std::nullopt;
}

// Control frames return from the switch without touching the message state. A data frame without
// fin_ gives no event, so next() reads on.
std::optional<WsEvent> WsFrameReader::frame_complete() {
  WsEvent e;
  switch (opcode_) {
    case WsOpcode::Ping:
    case WsOpcode::Pong:
      e.kind = opcode_ == WsOpcode::Ping ? WsEvent::Kind::Ping : WsEvent::Kind::Pong;
      e.data = std::move(control_);
      control_.clear();
      return e;
    case WsOpcode::Close: {
      // A close payload is either empty or starts with a two-byte code. Bytes 0x03 0xE8 give 1000;
      // an empty payload leaves the code 0.
      if (control_.size() == 1) return fail(kWsCloseProtocolError);
      if (control_.size() >= 2) {
        e.code = static_cast<std::uint16_t>((static_cast<unsigned char>(control_[0]) << 8) |
                                            static_cast<unsigned char>(control_[1]));
        e.data = control_.substr(2);
        if (!valid_close_code(e.code) || !is_valid_utf8(e.data)) return fail(kWsCloseProtocolError);
      }
      control_.clear();
      done_ = true;
      e.kind = WsEvent::Kind::Close;
      return e;
    }
    default:
      break;
  }
  if (!fin_) return std::nullopt;
  in_message_ = false;
  // The message may be only partly gathered, so it is neither checked nor delivered.
  if (pass_over_) {
    message_.clear();
    return std::nullopt;
  }
  // Checked on the whole message, because a character may be split between two fragments.
  if (!message_binary_ && !is_valid_utf8(message_)) return fail(kWsCloseBadPayload);
  e.kind = WsEvent::Kind::Message;
  e.binary = message_binary_;
  e.data = std::move(message_);
  message_.clear();
  return e;
}

// Picks the shortest length form, big-endian. A text payload of 300 bytes gives 0x81, 126, 1, 44
// and a size of 4. The mask bit stays clear, as server frames are unmasked.
WsHeader ws_frame_header(WsOpcode opcode, std::size_t payload_size) {
  WsHeader h;
  h.bytes[0] = static_cast<unsigned char>(0x80 | static_cast<std::uint8_t>(opcode));
  if (payload_size < 126) {
    h.bytes[1] = static_cast<unsigned char>(payload_size);
    h.size = 2;
  } else if (payload_size <= 0xFFFF) {
    h.bytes[1] = 126;
    h.bytes[2] = static_cast<unsigned char>(payload_size >> 8);
    h.bytes[3] = static_cast<unsigned char>(payload_size);
    h.size = 4;
  } else {
    h.bytes[1] = 127;
    std::uint64_t n = payload_size;
    for (int i = 9; i >= 2; --i) {
      h.bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(n & 0xFF);
      n >>= 8;
    }
    h.size = 10;
  }
  return h;
}

std::string ws_close_frame(std::uint16_t code) {
  if (code == 0) return control_frame(WsOpcode::Close, {});
  const char payload[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  return control_frame(WsOpcode::Close, std::string_view(payload, 2));
}

std::string ws_pong_frame(std::string_view payload) { return control_frame(WsOpcode::Pong, payload); }

}  // namespace cv::net
