/*
 * Checks the socket.io packet codec in both directions. Tables of packet texts go through
 * parse_packet(), and packets go through encode(), whose output then serves as the reference for
 * the two functions that write event text directly. The decoder is driven frame by frame: a text
 * that announces attachments leaves it incomplete until that many binary frames have followed,
 * after which take() hands out the packet. Feeding it the output of encode() closes the circle.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "common/json_reader.h"
#include "socketio/socketio/packet.h"

namespace cv::sio {
namespace {

// The parse result is dereferenced unchecked, so the text has to be valid JSON.
Json j(std::string_view text) { return *json::parse(text); }

// One input with what parsing should give. The fields after ok matter when ok is true; for a
// refused text the loop goes on before comparing them.
struct ParseCase {
  const char* text;
  bool ok;
  PacketType type = PacketType::Event;
  std::string nsp = "/";
  std::optional<std::uint64_t> id;
  const char* data = nullptr;  // JSON text, or null for no payload
  std::size_t attachments = 0;
};

ParseCase good(const char* text, PacketType type, std::string nsp = "/", std::optional<std::uint64_t> id = {},
                const char* data = nullptr, std::size_t attachments = 0) {
  return ParseCase{text, true, type, std::move(nsp), id, data, attachments};
}
ParseCase bad(const char* text) { return ParseCase{text, false, PacketType::Event, "/", {}, nullptr, 0}; }

TEST(SocketIoPacket, ParsesTheTextPart) {
  using T = PacketType;
  // The parts come in a fixed order: type, attachment count with "-", namespace up to a comma, ack
  // id, JSON. So "62-/chat,3[...]" is type 6 with 2 attachments, namespace "/chat" and id 3. That
  // case holds a single placeholder for its two attachments and still parses, since matching them
  // up is left to the decoder.
  const std::vector<ParseCase> cases = {
      good("0", T::Connect),
      good("0{\"token\":\"x\"}", T::Connect, "/", {}, "{\"token\":\"x\"}"),
      good("0/admin,", T::Connect, "/admin"),
      good("0/admin", T::Connect, "/admin"),
      good("0/admin,{\"a\":1}", T::Connect, "/admin", {}, "{\"a\":1}"),
      // Auth that is no object, or no JSON, is left to the namespace to refuse.
      good("0[1]", T::Connect, "/", {}, "[1]"),
      good("0\"x\"", T::Connect, "/", {}, "\"x\""),
      good("0{bad", T::Connect, "/", {}, "\"{bad\""),
      good("1", T::Disconnect),
      good("1/admin,", T::Disconnect, "/admin"),
      good("2[\"hello\",1]", T::Event, "/", {}, "[\"hello\",1]"),
      good("2[42]", T::Event, "/", {}, "[42]"),
      good("212[\"ask\"]", T::Event, "/", 12, "[\"ask\"]"),
      good("2/chat,7[\"ask\"]", T::Event, "/chat", 7, "[\"ask\"]"),
      good("3/chat,7[]", T::Ack, "/chat", 7, "[]"),
      good("4{\"message\":\"no\"}", T::ConnectError, "/", {}, "{\"message\":\"no\"}"),
      good("4\"no\"", T::ConnectError, "/", {}, "\"no\""),
      good("51-[\"up\",{\"_placeholder\":true,\"num\":0}]", T::BinaryEvent, "/", {},
           "[\"up\",{\"_placeholder\":true,\"num\":0}]", 1),
      good("62-/chat,3[{\"_placeholder\":true,\"num\":1}]", T::BinaryAck, "/chat", 3,
           "[{\"_placeholder\":true,\"num\":1}]", 2),
      bad(""),
      bad("7"),
      bad("x"),
      bad("2"),                        // an event needs its arguments
      bad("2[]"),                      // and a name
      bad("2{}"),
      bad("2[null]"),
      bad("2[\"connect\"]"),           // reserved names
      bad("2[\"removeListener\"]"),
      bad("2[\"hello\""),              // not JSON
      bad("1{}"),                      // DISCONNECT takes nothing
      bad("3"),
      bad("3{}"),
      bad("4[1]"),
      bad("5[\"x\"]"),                 // no attachment count
      bad("5x-[\"x\"]"),
      bad("51[\"x\"]"),
      bad("599999999-[\"x\"]"),        // more attachments than allowed
      bad("299999999999999999999[\"x\"]"),  // id overflows
  };
  for (const auto& c : cases) {
    // No case expects 99, so a parser that left the count unwritten for a packet without
    // attachments would fail the comparison with 0.
    std::size_t attachments = 99;
    std::string error;
    auto p = parse_packet(c.text, attachments, &error);
    // An ASSERT, because p is dereferenced below and must hold a packet by then.
    ASSERT_EQ(p.has_value(), c.ok) << c.text << " " << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.text;
      continue;
    }
    EXPECT_EQ(p->type, c.type) << c.text;
    EXPECT_EQ(p->nsp, c.nsp) << c.text;
    EXPECT_EQ(p->id, c.id) << c.text;
    // A packet without payload has null data, which is what a default Json compares equal to.
    EXPECT_EQ(p->data, c.data ? j(c.data) : Json()) << c.text;
    EXPECT_EQ(attachments, c.attachments) << c.text;
  }
}

// The root namespace is left out of the text, and another one is closed by a comma even when
// nothing follows, as in "1/chat,".
TEST(SocketIoPacket, EncodesPlainAndBinaryPackets) {
  EXPECT_EQ(encode(Packet{PacketType::Connect, "/", std::nullopt, j("{\"sid\":\"a\"}")}).text, "0{\"sid\":\"a\"}");
  EXPECT_EQ(encode(Packet{PacketType::Disconnect, "/chat", std::nullopt, nullptr}).text, "1/chat,");
  EXPECT_EQ(encode(Packet{PacketType::Event, "/chat", 5, j("[\"e\",1]")}).text, "2/chat,5[\"e\",1]");
  EXPECT_EQ(encode(Packet{PacketType::ConnectError, "/x", std::nullopt, j("{\"message\":\"Invalid namespace\"}")}).text,
            "4/x,{\"message\":\"Invalid namespace\"}");

  Json args = j("[\"file\",{\"name\":\"a\"}]");
  // One binary value sits inside an object and the next at the top level, to show that
  // placeholders are numbered in the order they are met: the blob gets 0, the last argument 1. The
  // event's type 2 turns into 5, giving "52-".
  args[1]["blob"] = binary_value("\x01\x02");
  // An empty binary value still takes up an attachment; dropping it would leave placeholder 1
  // without its frame.
  args.push_back(binary_value(""));
  auto encoded = encode(Packet{PacketType::Event, "/", std::nullopt, args});
  EXPECT_EQ(encoded.text,
            "52-[\"file\",{\"name\":\"a\",\"blob\":{\"_placeholder\":true,\"num\":0}},"
            "{\"_placeholder\":true,\"num\":1}]");
  ASSERT_EQ(encoded.attachments.size(), 2u);
  EXPECT_EQ(encoded.attachments[0], "\x01\x02");
  EXPECT_EQ(encoded.attachments[1], "");
  // An ack changes type in the same way, from 3 to 6, and its id follows the count: "61-9".
  EXPECT_EQ(encode(Packet{PacketType::Ack, "/", 9, Json::array({binary_value("z")})}).text,
            "61-9[{\"_placeholder\":true,\"num\":0}]");
}

// An event whose argument was written before: the text encode() gives the
// packet holding the argument as a value.
TEST(SocketIoPacket, WrittenArgumentGivesTheEncodedText) {
  // Namespace, event name and the argument as JSON text. The third name needs escaping and the
  // fourth is empty; the raw strings hold JSON escapes, which must match the form encode() writes.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"/", "overlay:state", R"({"a":[1,2.5,null],"b":{"c":"d\n\u0001"}})"},
      {"/chat", "e", "7"},
      {"/", "quote\"and\\", R"("x")"},
      {"/", "", "[]"},
  };
  for (const auto& [nsp, event, argument] : cases) {
    Json data = Json::array({event});
    data.push_back(j(argument));
    // Text already in the buffer has to survive, as the writer appends.
    std::string text = "kept";
    write_event_text(nsp, event, argument, text);
    EXPECT_EQ(text, "kept" + encode(Packet{PacketType::Event, nsp, std::nullopt, data}).text) << event;
  }
}

// Arguments written straight into a broadcast's frame: the text encode()
// gives the packet of the event and the arguments' elements, unless a
// binary value needs an attachment.
TEST(SocketIoPacket, ArgumentValuesGiveTheEncodedText) {
  const std::pair<const char*, Json> cases[] = {
      {"/", j(R"([{"a":[1,2.5,null],"b":"\u0001é"},"x",true])")},
      {"/chat", Json::array()},
      {"/", j(R"({"k":1,"l":[2]})")},
      {"/", Json(7)},
      {"/", Json()},
  };
  for (const auto& [nsp, args] : cases) {
    Json data = Json::array({"ev"});
    // Iterating gives an object's values without their keys, a plain value once and null not at
    // all: {"k":1,"l":[2]} becomes ["ev",1,[2]], 7 becomes ["ev",7] and null just ["ev"].
    for (const Json& a : args) data.push_back(a);
    std::string text = "kept";
    EXPECT_TRUE(write_event_values(nsp, "ev", args, text)) << args.dump();
    EXPECT_EQ(text, "kept" + encode(Packet{PacketType::Event, nsp, std::nullopt, data}).text) << args.dump();
  }
  Json binary = Json::array({Json::object({{"blob", binary_value("\x01")}})});
  std::string text = "kept";
  // On refusal the buffer must be as it was, with no half-written event after "kept".
  EXPECT_FALSE(write_event_values("/", "ev", binary, text));
  EXPECT_EQ(text, "kept");
}

TEST(SocketIoDecoder, ReassemblesAttachmentsAndRefusesStrayFrames) {
  Decoder d;
  // The placeholders are numbered against their order in the text, so the checks below tell lookup
  // by number from filling in sequence: argument 1 names attachment 1, the second frame.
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
  // Encoding numbers the placeholders afresh, so "second" is now attachment 0 and the text differs
  // from the first one; the packet that comes out must still be equal.
  ASSERT_EQ(d.feed_text(encoded.text), Decoder::Status::Incomplete);
  ASSERT_EQ(d.feed_binary(encoded.attachments[0]), Decoder::Status::Incomplete);
  ASSERT_EQ(d.feed_binary(encoded.attachments[1]), Decoder::Status::Ready);
  EXPECT_EQ(d.take(), p);

  // Each frame is a pair of a binary flag and its data. The last frame of a list is the one that
  // must be refused: a bad placeholder comes to light once its attachment has arrived, whereas
  // "50-" announces none and fails on the text itself.
  const std::vector<std::pair<std::vector<std::pair<bool, std::string>>, const char*>> failures = {
      {{{true, "x"}}, "binary without a packet"},
      {{{false, "51-[\"up\",{\"_placeholder\":true,\"num\":0}]"}, {false, "2[\"x\"]"}}, "text while reassembling"},
      {{{false, "51-[\"up\",{\"_placeholder\":true,\"num\":1}]"}, {true, "x"}}, "placeholder out of range"},
      {{{false, "51-[\"up\",{\"_placeholder\":true,\"num\":-1}]"}, {true, "x"}}, "negative placeholder"},
      {{{false, "51-[\"up\",{\"_placeholder\":true,\"num\":\"0\"}]"}, {true, "x"}}, "placeholder number as text"},
      {{{false, "50-[\"up\",{\"_placeholder\":true,\"num\":0}]"}}, "placeholder without attachments"},
  };
  for (const auto& [frames, name] : failures) {
    // A new decoder for each list, so that no state left by one error reaches the next case.
    Decoder fresh;
    Decoder::Status last = Decoder::Status::Incomplete;
    for (const auto& [binary, data] : frames) last = binary ? fresh.feed_binary(data) : fresh.feed_text(data);
    EXPECT_EQ(last, Decoder::Status::Error) << name;
  }
}

}  // namespace
}  // namespace cv::sio
