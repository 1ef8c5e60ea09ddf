#include <gtest/gtest.h>

#include "common/json_reader.h"
#include "socketio/socketio/packet.h"

namespace cv::sio {
namespace {

Json j(std::string_view text) { return *json::parse(text); }

struct ParseCase {
  const char* text;
  bool ok;
  PacketType type = PacketType::Event;
  std::string nsp = "/";
  std::optional<std::uint64_t> id;
  const char* data = nullptr;  // JSON text, or null for no payload
  std::size_t attachments = 0;
};

TEST(SocketIoPacket, ParsesTheTextPart) {
  using T = PacketType;
  const std::vector<ParseCase> cases = {
      {"0", true, T::Connect},
      {"0{\"token\":\"x\"}", true, T::Connect, "/", {}, "{\"token\":\"x\"}"},
      {"0/admin,", true, T::Connect, "/admin"},
      {"0/admin", true, T::Connect, "/admin"},
      {"0/admin,{\"a\":1}", true, T::Connect, "/admin", {}, "{\"a\":1}"},
      {"1", true, T::Disconnect},
      {"1/admin,", true, T::Disconnect, "/admin"},
      {"2[\"hello\",1]", true, T::Event, "/", {}, "[\"hello\",1]"},
      {"2[42]", true, T::Event, "/", {}, "[42]"},
      {"212[\"ask\"]", true, T::Event, "/", 12, "[\"ask\"]"},
      {"2/chat,7[\"ask\"]", true, T::Event, "/chat", 7, "[\"ask\"]"},
      {"3/chat,7[]", true, T::Ack, "/chat", 7, "[]"},
      {"4{\"message\":\"no\"}", true, T::ConnectError, "/", {}, "{\"message\":\"no\"}"},
      {"4\"no\"", true, T::ConnectError, "/", {}, "\"no\""},
      {"51-[\"up\",{\"_placeholder\":true,\"num\":0}]", true, T::BinaryEvent, "/", {},
       "[\"up\",{\"_placeholder\":true,\"num\":0}]", 1},
      {"62-/chat,3[{\"_placeholder\":true,\"num\":1}]", true, T::BinaryAck, "/chat", 3,
       "[{\"_placeholder\":true,\"num\":1}]", 2},
      {"", false},
      {"7", false},
      {"x", false},
      {"2", false},                        // an event needs its arguments
      {"2[]", false},                      // and a name
      {"2{}", false},
      {"2[null]", false},
      {"2[\"connect\"]", false},           // reserved names
      {"2[\"removeListener\"]", false},
      {"2[\"hello\"", false},              // not JSON
      {"0[1]", false},                     // CONNECT takes an object
      {"0\"x\"", false},
      {"1{}", false},                      // DISCONNECT takes nothing
      {"3", false},
      {"3{}", false},
      {"4[1]", false},
      {"5[\"x\"]", false},                 // no attachment count
      {"5x-[\"x\"]", false},
      {"51[\"x\"]", false},
      {"599999999-[\"x\"]", false},        // more attachments than allowed
      {"299999999999999999999[\"x\"]", false},  // id overflows
  };
  for (const auto& c : cases) {
    std::size_t attachments = 99;
    std::string error;
    auto p = parse_packet(c.text, attachments, &error);
    ASSERT_EQ(p.has_value(), c.ok) << c.text << " " << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.text;
      continue;
    }
    EXPECT_EQ(p->type, c.type) << c.text;
    EXPECT_EQ(p->nsp, c.nsp) << c.text;
    EXPECT_EQ(p->id, c.id) << c.text;
    EXPECT_EQ(p->data, c.data ? j(c.data) : Json()) << c.text;
    EXPECT_EQ(attachments, c.attachments) << c.text;
  }
}

TEST(SocketIoPacket, EncodesPlainAndBinaryPackets) {
  EXPECT_EQ(encode(Packet{PacketType::Connect, "/", std::nullopt, j("{\"sid\":\"a\"}")}).text, "0{\"sid\":\"a\"}");
  EXPECT_EQ(encode(Packet{PacketType::Disconnect, "/chat", std::nullopt, nullptr}).text, "1/chat,");
  EXPECT_EQ(encode(Packet{PacketType::Event, "/chat", 5, j("[\"e\",1]")}).text, "2/chat,5[\"e\",1]");
  EXPECT_EQ(encode(Packet{PacketType::ConnectError, "/x", std::nullopt, j("{\"message\":\"Invalid namespace\"}")}).text,
            "4/x,{\"message\":\"Invalid namespace\"}");

  Json args = j("[\"file\",{\"name\":\"a\"}]");
  args[1]["blob"] = binary_value("\x01\x02");
  args.push_back(binary_value(""));
  auto encoded = encode(Packet{PacketType::Event, "/", std::nullopt, args});
  EXPECT_EQ(encoded.text,
            "52-[\"file\",{\"name\":\"a\",\"blob\":{\"_placeholder\":true,\"num\":0}},"
            "{\"_placeholder\":true,\"num\":1}]");
  ASSERT_EQ(encoded.attachments.size(), 2u);
  EXPECT_EQ(encoded.attachments[0], "\x01\x02");
  EXPECT_EQ(encoded.attachments[1], "");
  EXPECT_EQ(encode(Packet{PacketType::Ack, "/", 9, Json::array({binary_value("z")})}).text,
            "61-9[{\"_placeholder\":true,\"num\":0}]");
}

TEST(SocketIoDecoder, ReassemblesAttachmentsAndRefusesStrayFrames) {
  Decoder d;
  ASSERT_EQ(d.feed_text("52-[\"up\",{\"_placeholder\":true,\"num\":1},{\"_placeholder\":true,\"num\":0}]"),
            Decoder::Status::Incomplete);
  ASSERT_EQ(d.feed_binary("first"), Decoder::Status::Incomplete);
  ASSERT_EQ(d.feed_binary("second"), Decoder::Status::Ready);
  Packet p = d.take();
  EXPECT_EQ(p.type, PacketType::BinaryEvent);
  EXPECT_EQ(binary_bytes(p.data[1]), "second");
  EXPECT_EQ(binary_bytes(p.data[2]), "first");

  // The decoder goes on after a packet; its round trip through encode holds.
  auto encoded = encode(p);
  ASSERT_EQ(d.feed_text(encoded.text), Decoder::Status::Incomplete);
  ASSERT_EQ(d.feed_binary(encoded.attachments[0]), Decoder::Status::Incomplete);
  ASSERT_EQ(d.feed_binary(encoded.attachments[1]), Decoder::Status::Ready);
  EXPECT_EQ(d.take(), p);

  const std::vector<std::pair<std::vector<std::pair<bool, std::string>>, const char*>> failures = {
      {{{true, "x"}}, "binary without a packet"},
      {{{false, "51-[\"up\",{\"_placeholder\":true,\"num\":0}]"}, {false, "2[\"x\"]"}}, "text while reassembling"},
      {{{false, "51-[\"up\",{\"_placeholder\":true,\"num\":1}]"}, {true, "x"}}, "placeholder out of range"},
      {{{false, "51-[\"up\",{\"_placeholder\":true,\"num\":-1}]"}, {true, "x"}}, "negative placeholder"},
      {{{false, "51-[\"up\",{\"_placeholder\":true,\"num\":\"0\"}]"}, {true, "x"}}, "placeholder number as text"},
      {{{false, "50-[\"up\",{\"_placeholder\":true,\"num\":0}]"}}, "placeholder without attachments"},
  };
  for (const auto& [frames, name] : failures) {
    Decoder fresh;
    Decoder::Status last = Decoder::Status::Incomplete;
    for (const auto& [binary, data] : frames) last = binary ? fresh.feed_binary(data) : fresh.feed_text(data);
    EXPECT_EQ(last, Decoder::Status::Error) << name;
  }
}

}  // namespace
}  // namespace cv::sio
