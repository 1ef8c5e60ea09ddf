/*
 * Checks the Engine.IO payload codec in both directions: a table of bodies is decoded and compared
 * with the packets expected, then a list of frames is encoded, matched byte for byte and decoded
 * again.
 */
#include <gtest/gtest.h>

#include "socketio/engineio/packet.h"

namespace cv::engineio {
namespace {

struct PayloadCase {
  const char* name;
  std::string body;
  // nullopt means the whole body is refused, even when some of its records are good, as in "4a"
  // followed by "9b".
  std::optional<std::vector<Packet>> expected;
};

TEST(EngineIoPayload, DecodesEveryRecordOrNothing) {
  using T = PacketType;
  // The literals are split after \x1e because a hex escape takes every hex digit that follows:
  // "\x1e4a" would be read as one escape.
  const std::vector<PayloadCase> cases = {
      {"one message", "4hello", std::vector<Packet>{{T::Message, "hello", false}}},
      {"empty message", "4", std::vector<Packet>{{T::Message, "", false}}},
      {"pong and messages", "3\x1e" "4a\x1e" "4b",
       std::vector<Packet>{{T::Pong, "", false}, {T::Message, "a", false}, {T::Message, "b", false}}},
      {"binary", "bAQIDBA==", std::vector<Packet>{{T::Message, std::string("\x01\x02\x03\x04"), true}}},
      {"utf-8 untouched", "4w\xc3\xb6rld", std::vector<Packet>{{T::Message, "w\xc3\xb6rld", false}}},
      {"close", "1", std::vector<Packet>{{T::Close, "", false}}},
      {"empty body", "", std::nullopt},
      {"trailing separator", "4a\x1e", std::nullopt},
      {"unknown type", "7x", std::nullopt},
      {"letter type", "abc", std::nullopt},
      {"bad base64", "b!!!", std::nullopt},
      {"one bad record spoils all", "4a\x1e" "9b", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_payload(c.body), c.expected) << c.name;
  }
}

TEST(EngineIoPayload, EncodesTextAndBinaryFrames) {
  std::vector<Frame> frames = {text_frame(PacketType::Open, "{}"), message_frame("hi"),
                               binary_frame(std::string("\x01\x02\x03\x04")), text_frame(PacketType::Ping, "")};
  EXPECT_EQ(encode_payload(frames), "0{}\x1e" "4hi\x1e" "bAQIDBA==\x1e" "2");
  EXPECT_EQ(*message_frame("x").bytes, "4x");
  auto decoded = decode_payload(encode_payload(frames));
  ASSERT_TRUE(decoded);
  // Index 2 is the binary frame: "bAQIDBA==" carries no type digit, yet comes back as a Message
  // with its four bytes and the binary flag set.
  EXPECT_EQ((*decoded)[2], (Packet{PacketType::Message, std::string("\x01\x02\x03\x04"), true}));
}

}  // namespace
}  // namespace cv::engineio
