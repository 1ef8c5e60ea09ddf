// WebSocket framing for the server side of a connection: reads the masked
// frames a client sends, a few bytes at a time if need be, reassembling
// fragmented messages under a size limit, and writes the headers of the
// unmasked frames the server sends. No extensions are ever negotiated.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cv::net {

enum class WsOpcode : std::uint8_t { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

// Close codes this side sends.
inline constexpr std::uint16_t kWsCloseNormal = 1000;
inline constexpr std::uint16_t kWsCloseProtocolError = 1002;
inline constexpr std::uint16_t kWsCloseBadPayload = 1007;  // text that is not UTF-8
inline constexpr std::uint16_t kWsCloseTooBig = 1009;
inline constexpr std::uint16_t kWsCloseTryAgainLater = 1013;  // the peer fell too far behind

struct WsEvent {
  enum class Kind : std::uint8_t { Message, Ping, Pong, Close, Error };
  Kind kind = Kind::Message;
  bool binary = false;     // Message
  std::uint16_t code = 0;  // Close: the peer's code, 0 when it sent none; Error: the code to close with
  std::string data;        // Message payload, Ping/Pong payload, Close reason
};

// The most a message's first frame header makes the reader reserve.
inline constexpr std::size_t kWsReserveAtMost = 128 * 1024;

class WsFrameReader {
 public:
  explicit WsFrameReader(std::size_t max_message) : max_message_(max_message) {}

  // Consumes `input` from the front until one event is complete or the
  // input is used up. After a Close or an Error nothing more is read.
  std::optional<WsEvent> next(std::string_view& input);
  bool done() const { return done_; }

  // From now on messages are passed over unread (neither unmasked, kept nor
  // checked), a message under way included: once this side has sent its
  // close, only the peer's close and its pings matter, and a peer that goes
  // on sending costs little to read through.
  void pass_over_messages() { pass_over_ = true; }
  bool passing_over() const { return pass_over_; }

 private:
  std::optional<WsEvent> fail(std::uint16_t code);
  std::optional<WsEvent> header_complete();
  std::optional<WsEvent> frame_complete();

  std::size_t max_message_;
  std::array<unsigned char, 14> header_{};
  std::uint8_t header_have_ = 0;
  std::uint8_t header_need_ = 2;
  bool in_frame_ = false;  // the header is read; payload follows
  WsOpcode opcode_ = WsOpcode::Continuation;
  bool fin_ = false;
  std::array<unsigned char, 4> key_{};
  std::uint64_t remaining_ = 0;  // payload bytes of the current frame still to come
  std::uint64_t frame_pos_ = 0;  // payload bytes of the current frame read so far
  bool in_message_ = false;      // a fragmented message waits for its continuation
  bool message_binary_ = false;
  std::string message_;
  std::string control_;
  bool done_ = false;
  bool pass_over_ = false;
};

// The header of one unfragmented server frame; its length is 2, 4 or 10.
struct WsHeader {
  std::array<unsigned char, 10> bytes{};
  std::uint8_t size = 0;
};
WsHeader ws_frame_header(WsOpcode opcode, std::size_t payload_size);

// A whole control frame: close (code 0: without a code), pong.
std::string ws_close_frame(std::uint16_t code);
std::string ws_pong_frame(std::string_view payload);

}  // namespace cv::net
