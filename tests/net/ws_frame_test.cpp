/*
 * Feeds hand-built client frames to WsFrameReader and compares the events it gives back, then
 * checks the bytes of the headers, close frames and pongs written for the other direction. Most
 * reader tests go through read_all(), which cuts the input into pieces and drains the reader after
 * each one, so one expected event list serves whole and split input alike. The test for passing
 * messages over drives the reader itself, because it has to change the reader's mode between two
 * fragments.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/ws_frame.h"
#include "ws_client_frames.h"

namespace cv::net {
namespace {

using Kind = WsEvent::Kind;

using cv::testing::FrameSpec;
using cv::testing::frame;

// The code goes first in network byte order: 1001 is 0x03E9, so the payload starts with 03 E9 and
// the reason follows directly.
std::string close_payload(std::uint16_t code, std::string reason = "") {
  std::string p{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  return p + reason;
}

// A chunk of 0 hands over the input in one piece; other values cut it into pieces of that many
// bytes, the last one possibly shorter. One piece can complete several frames, so next() is called
// until it returns nothing. That also has to happen after a Close or Error, or the inner loop
// would not end.
std::vector<WsEvent> read_all(std::string_view input, std::size_t max = 1000, std::size_t chunk = 0) {
  WsFrameReader reader(max);
  std::vector<WsEvent> events;
  while (!input.empty()) {
    std::size_t n = chunk == 0 ? input.size() : std::min(chunk, input.size());
    std::string_view piece = input.substr(0, n);
    input.remove_prefix(n);
    while (auto e = reader.next(piece)) events.push_back(std::move(*e));
  }
  return events;
}

// Eight frames make seven events: the two fragments join into one message, which is reported when
// its last fragment arrives and so comes after the ping sent between them.
TEST(WsFrameReader, ReadsMessagesWholeOrInPieces) {
  // The binary payload holds a zero byte, so its length is given; a plain literal would end at
  // that byte.
  std::string input = frame({.opcode = 1, .payload = "hello"}) + frame({.opcode = 2, .payload = std::string("\xff\x00\x01", 3)}) +
                      frame({.fin = false, .opcode = 1, .payload = "caf\xc3"}) + frame({.opcode = 9, .payload = "hi"}) +
                      frame({.opcode = 0, .payload = "\xa9!"}) + frame({.opcode = 1, .payload = std::string(300, 'x')}) +
                      frame({.opcode = 1, .payload = ""}) + frame({.opcode = 10, .payload = ""});
  // With single bytes, the reader has to resume inside the two-byte length of the 300-byte message
  // and inside the masking keys. Pieces of 3 and 7 shift the cuts to other places and let one
  // piece span two frames.
  for (std::size_t chunk : {0, 1, 3, 7}) {
    SCOPED_TRACE(chunk);
    auto events = read_all(input, 1000, chunk);
    ASSERT_EQ(events.size(), 7u);
    EXPECT_EQ(events[0].kind, Kind::Message);
    EXPECT_EQ(events[0].data, "hello");
    EXPECT_FALSE(events[0].binary);
    EXPECT_TRUE(events[1].binary);
    EXPECT_EQ(events[1].data, std::string("\xff\x00\x01", 3));
    EXPECT_EQ(events[2].kind, Kind::Ping);  // control frames may come between fragments
    EXPECT_EQ(events[2].data, "hi");
    EXPECT_EQ(events[3].data, "caf\xc3\xa9!");  // a code point split over two fragments
    EXPECT_EQ(events[4].data, std::string(300, 'x'));
    EXPECT_EQ(events[5].data, "");
    EXPECT_EQ(events[6].kind, Kind::Pong);
  }
}

// 70,000 is more than 65,535, so frame() picks the 64-bit length form. The limit is raised because
// the default of 1000 would refuse the message.
TEST(WsFrameReader, ReadsLongLengthForms) {
  std::string big(70'000, 'b');
  auto events = read_all(frame({.opcode = 2, .payload = big}), 100'000);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].data, big);
}

// The text frame after the close is well formed, so the single event shows that reading ended at
// the close.
TEST(WsFrameReader, ReadsCloseFramesAndStopsThere) {
  auto events = read_all(frame({.opcode = 8, .payload = close_payload(1001, "bye")}) + frame({.payload = "late"}));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Kind::Close);
  EXPECT_EQ(events[0].code, 1001);
  EXPECT_EQ(events[0].data, "bye");

  events = read_all(frame({.opcode = 8, .payload = ""}));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, 0);  // no code given
  events = read_all(frame({.opcode = 8, .payload = close_payload(4000)}));
  EXPECT_EQ(events.at(0).code, 4000);
}

// The limit is 100 bytes here, and each input must give one Error and nothing before it, so the
// opening fragments in the two-frame cases must pass silently.
TEST(WsFrameReader, FailsBrokenFramesWithTheirCloseCode) {
  struct Case {
    const char* name;
    std::string input;
    std::uint16_t code;
  };
  // Each input breaks one rule. The ping of 126 bytes is past the 125 allowed for control frames
  // and also past the limit of 100, yet must be reported as a protocol error. The last case adds
  // fragments of 60 and 41 bytes, each within the limit, to reach 101.
  const std::vector<Case> cases = {
      {"unmasked", frame({.payload = "x", .masked = false}), kWsCloseProtocolError},
      {"reserved bit", frame({.payload = "x", .rsv = 0x40}), kWsCloseProtocolError},
      {"unknown opcode", frame({.opcode = 3, .payload = "x"}), kWsCloseProtocolError},
      {"fragmented ping", frame({.fin = false, .opcode = 9, .payload = "x"}), kWsCloseProtocolError},
      {"long ping", frame({.opcode = 9, .payload = std::string(126, 'p')}), kWsCloseProtocolError},
      {"stray continuation", frame({.opcode = 0, .payload = "x"}), kWsCloseProtocolError},
      {"message inside a message", frame({.fin = false, .payload = "a"}) + frame({.payload = "b"}),
       kWsCloseProtocolError},
      {"16-bit length below 126", frame({.payload = "short", .length_form = 126}), kWsCloseProtocolError},
      {"64-bit length below 65536", frame({.payload = "short", .length_form = 127}), kWsCloseProtocolError},
      {"one byte close", frame({.opcode = 8, .payload = "x"}), kWsCloseProtocolError},
      {"reserved close code", frame({.opcode = 8, .payload = close_payload(1005)}), kWsCloseProtocolError},
      {"close code below 1000", frame({.opcode = 8, .payload = close_payload(999)}), kWsCloseProtocolError},
      {"close reason not UTF-8", frame({.opcode = 8, .payload = close_payload(1000, "\xff")}),
       kWsCloseProtocolError},
      {"text not UTF-8", frame({.payload = "ok\xc3("}), kWsCloseBadPayload},
      {"text ending mid code point", frame({.fin = false, .payload = "a"}) + frame({.opcode = 0, .payload = "\xc3"}),
       kWsCloseBadPayload},
      {"message over the limit", frame({.payload = std::string(101, 'x')}), kWsCloseTooBig},
      {"fragments over the limit",
       frame({.fin = false, .payload = std::string(60, 'x')}) + frame({.opcode = 0, .payload = std::string(41, 'x')}),
       kWsCloseTooBig},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A valid frame follows the broken one; a reader that recovered after its error would report
    // it as a second event.
    auto events = read_all(c.input + frame({.payload = "after"}), 100);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::Error);
    EXPECT_EQ(events[0].code, c.code);
  }
  // Exactly at the limit is fine; binary needs no UTF-8.
  EXPECT_EQ(read_all(frame({.payload = std::string(100, 'x')}), 100).at(0).kind, Kind::Message);
  EXPECT_EQ(read_all(frame({.opcode = 2, .payload = "\xff"}), 100).at(0).kind, Kind::Message);
}

// Once told to pass messages over, the reader keeps none, the one under
// way included, and checks none; control frames still come, the close last.
TEST(WsFrameReader, PassesMessagesOverOnceToldAndStillReadsControlFrames) {
  const std::string before = frame({.fin = false, .opcode = 1, .payload = "part"});
  // The continuation and the later text frame are not valid UTF-8, so a reader still checking
  // messages would give an Error instead of reaching the ping and the close.
  const std::string after = frame({.opcode = 0, .payload = "\xff rest"}) + frame({.opcode = 9, .payload = "p"}) +
                            frame({.opcode = 2, .payload = std::string(70'000, 'b')}) +
                            frame({.opcode = 1, .payload = "\xc3"}) +
                            frame({.opcode = 8, .payload = close_payload(1000)});
  for (std::size_t chunk : {std::size_t{0}, std::size_t{5}}) {
    SCOPED_TRACE(chunk);
    WsFrameReader reader(100'000);
    std::string_view head = before;
    // No event yet, as the message is unfinished; the switch below must come at this point to
    // cover a message already under way.
    EXPECT_EQ(reader.next(head), std::nullopt);
    reader.pass_over_messages();
    std::vector<WsEvent> events;
    std::string_view input = after;
    while (!input.empty()) {
      // substr() stops at the end of the input, so the last piece may be shorter than the chunk
      // and the prefix is removed by the piece's real size.
      std::string_view piece = input.substr(0, chunk == 0 ? input.size() : chunk);
      input.remove_prefix(piece.size());
      while (auto e = reader.next(piece)) events.push_back(std::move(*e));
    }
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, Kind::Ping);
    EXPECT_EQ(events[1].kind, Kind::Close);
    EXPECT_EQ(events[1].code, 1000);
  }
}

TEST(WsFrameHeader, UsesTheShortestLengthForm) {
  struct Case {
    std::size_t size;
    std::vector<unsigned char> bytes;
  };
  // The sizes sit on both sides of each change of form: 125 still fits the second byte, 126 moves
  // to two length bytes, and 65536 (0x10000) needs eight. The first byte 0x81 is FIN plus the text
  // opcode.
  const std::vector<Case> cases = {
      {0, {0x81, 0}},
      {125, {0x81, 125}},
      {126, {0x81, 126, 0, 126}},
      {65535, {0x81, 126, 0xFF, 0xFF}},
      {65536, {0x81, 127, 0, 0, 0, 0, 0, 1, 0, 0}},
  };
  for (const auto& c : cases) {
    // Only the first h.size bytes belong to the header, so the comparison stops there.
    WsHeader h = ws_frame_header(WsOpcode::Text, c.size);
    EXPECT_EQ(std::vector<unsigned char>(h.bytes.begin(), h.bytes.begin() + h.size), c.bytes) << c.size;
  }
  EXPECT_EQ(ws_frame_header(WsOpcode::Binary, 1).bytes[0], 0x82);
  // 1009 is 0x03F1, sent as 03 F1 after a length of 2 without the mask bit. A code of 0 gives an
  // empty payload instead of two zero bytes.
  EXPECT_EQ(ws_close_frame(1009), std::string("\x88\x02\x03\xf1", 4));
  EXPECT_EQ(ws_close_frame(0), std::string("\x88\x00", 2));
  // The literal is split because \x02ab would be read as one long hex escape.
  EXPECT_EQ(ws_pong_frame("ab"), std::string("\x8a\x02" "ab", 4));
}

}  // namespace
}  // namespace cv::net
