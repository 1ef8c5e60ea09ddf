/*
 * Pins down the text protocol spoken with the cloud server, which has the shape of Socket.IO
 * packets carried in Engine.IO frames. Received text goes through classify_frame, whose result
 * gives the frame's kind and, for events, the name, data and ack id. An open frame's result is
 * then handed to silence_limit, which turns the stated heartbeat into a time limit. The opposite
 * direction is checked by comparing the built frames with exact strings, so spacing and key order
 * count. The tests share no state and run from tables or literals.
 */
#include <gtest/gtest.h>

#include "cloud/cloud_packet.h"
#include "common/json_reader.h"
#include "common/json_writer.h"

namespace cv::cloud {
namespace {

using Kind = IncomingFrame::Kind;

// The text must be valid JSON, as the parse result is dereferenced without a check.
Json j(std::string_view text) { return *json::parse(text); }

// The defaults let a row that is no event give only its text and kind; the loop compares the other
// fields for events alone.
struct FrameCase {
  const char* text;
  Kind kind;
  const char* name = "";
  const char* data = "null";  // JSON text of the event's data
  // Absent and zero differ: 420["hello"] carries ack id 0, while 42["hello"] carries none.
  std::optional<std::uint64_t> ack_id = std::nullopt;
};

TEST(CloudPacket, ClassifiesWhatAServerSends) {
  // Reading 427["hello","x"]: 4 is a message, 2 an event, 7 the ack id, then the array gives the
  // name and the data. Elements past the second are dropped, so ["hello",1,2,3] yields 1.
  const std::vector<FrameCase> cases = {
      {"0{\"sid\":\"a\",\"pingInterval\":25000,\"pingTimeout\":20000}", Kind::Open},
      {"0", Kind::Open},
      {"0not json", Kind::Open},
      {"2", Kind::Ping},
      {"2probe", Kind::Ignored},
      {"3", Kind::Ignored},
      {"3probe", Kind::Ignored},
      {"5", Kind::Ignored},
      {"6", Kind::Ignored},
      {"", Kind::Ignored},
      {"x", Kind::Ignored},
      {"1", Kind::Closed},
      {"1anything", Kind::Closed},
      {"4", Kind::Ignored},
      {"40", Kind::Connect},
      {"40{\"sid\":\"s\"}", Kind::Connect},
      {"40/x,{\"sid\":\"s\"}", Kind::Connect},
      {"41", Kind::Closed},
      {"44{\"message\":\"no\"}", Kind::Closed},
      {"43[1]", Kind::Ignored},
      {"431[1]", Kind::Ignored},
      {"45", Kind::Ignored},
      {"49", Kind::Ignored},
      {"42[\"hello\"]", Kind::Event, "hello"},
      {"42[\"hello\",{\"b\":1,\"a\":2}]", Kind::Event, "hello", "{\"b\":1,\"a\":2}"},
      {"42[\"hello\",1,2,3]", Kind::Event, "hello", "1"},
      {"42[\"hello\",null]", Kind::Event, "hello"},
      {"42[\"f\",false]", Kind::Event, "f", "false"},
      {"427[\"hello\",\"x\"]", Kind::Event, "hello", "\"x\"", 7},
      {"420[\"hello\"]", Kind::Event, "hello", "null", 0},
      {"4218446744073709551615[\"max\"]", Kind::Event, "max", "null", 18446744073709551615u},
      // Past 64 bits the digits are skipped and the event has no ack.
      {"4218446744073709551616[\"big\"]", Kind::Event, "big"},
      {"42123456789012345678901234567890[\"huge\",2]", Kind::Event, "huge", "2"},
      {"42/x,5[\"n\"]", Kind::Event, "n", "null", 5},
      {"42/x,[\"n\",true]", Kind::Event, "n", "true"},
      // A namespace without a comma stays in the body, which then fails to parse.
      {"42/x[\"n\"]", Kind::Ignored},
      {"42[]", Kind::Ignored},
      {"42[1,\"n\"]", Kind::Ignored},
      {"42{\"n\":1}", Kind::Ignored},
      {"42\"n\"", Kind::Ignored},
      {"42[\"n\"", Kind::Ignored},
      {"42", Kind::Ignored},
      {"425", Kind::Ignored},
      {"42[\"n\"] trailing", Kind::Ignored},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const IncomingFrame in = classify_frame(c.text);
    EXPECT_EQ(in.kind, c.kind);
    if (c.kind != Kind::Event) continue;
    EXPECT_EQ(in.name, c.name);
    // Compared as dumped text, so the members must keep the order they arrived in: {"b":1,"a":2}
    // may not come back sorted.
    EXPECT_EQ(json::dump(in.data), c.data);
    EXPECT_EQ(in.ack_id, c.ack_id);
  }
}

// What the server's OPEN packet states of its heartbeat, and the silence that
// ends the link it makes of it: whatever the server states, a live link gets
// time to connect and a dead one is noticed within minutes.
TEST(CloudPacket, ReadsTheHeartbeatFromOpenAndKeepsTheSilenceLimitBetweenOneSecondAndTenMinutes) {
  constexpr auto none = std::nullopt;
  // The largest 64-bit value: adding a timeout of 1 would wrap to 0, yet the row expects the upper
  // limit, so the sum must not overflow.
  constexpr std::uint64_t kMax = 18446744073709551615u;
  struct Case {
    const char* open;
    // Empty when the member is missing or unusable, such as -1 or the string "200". Numbers in
    // floating form do count: 1e13 is read in full and 0.5 becomes 0.
    std::optional<std::uint64_t> interval_ms;
    std::optional<std::uint64_t> timeout_ms;
    // Interval plus timeout, held between 1,000 and 600,000: 300 + 200 is raised to 1,000, and
    // 599,000 + 2,000 is cut to 600,000. A missing timeout counts as 20,000, so an interval of
    // 1,000 alone gives 21,000.
    std::int64_t limit_ms;
  };
  const std::vector<Case> cases = {
      {R"(0{"sid":"a","upgrades":[],"pingInterval":300,"pingTimeout":200,"maxPayload":1})", 300, 200, 1'000},
      {R"(0{"pingInterval":25000,"pingTimeout":20000})", 25'000, 20'000, 45'000},
      {R"(0{"pingInterval":300,"pingTimeout":900})", 300, 900, 1'200},
      {"0", none, none, 45'000},
      {"0[1]", none, none, 45'000},
      {R"(0{"pingInterval":-1,"pingTimeout":"200"})", none, none, 45'000},
      {R"(0{"pingInterval":1000})", 1'000, none, 21'000},
      {R"(0{"pingInterval":0,"pingTimeout":0})", 0, 0, 1'000},
      {R"(0{"pingInterval":18446744073709551615,"pingTimeout":1})", kMax, 1, 600'000},
      {R"(0{"pingInterval":18446744073709551615,"pingTimeout":18446744073709551615})", kMax, kMax, 600'000},
      {R"(0{"pingInterval":1e13,"pingTimeout":20000})", 10'000'000'000'000, 20'000, 600'000},
      {R"(0{"pingInterval":10000000000000,"pingTimeout":10000000000000})", 10'000'000'000'000,
       10'000'000'000'000, 600'000},
      {R"(0{"pingInterval":1.7e19,"pingTimeout":0.5})", 17'000'000'000'000'000'000u, 0, 600'000},
      {R"(0{"pingInterval":599000,"pingTimeout":2000})", 599'000, 2'000, 600'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.open);
    const IncomingFrame open = classify_frame(c.open);
    EXPECT_EQ(open.kind, Kind::Open);
    EXPECT_EQ(open.ping_interval_ms, c.interval_ms);
    EXPECT_EQ(open.ping_timeout_ms, c.timeout_ms);
    EXPECT_EQ(silence_limit(open).count(), c.limit_ms);
  }
}

TEST(CloudPacket, WritesTheClientsFrames) {
  EXPECT_EQ(connect_frame(j(R"({"sessionToken":"t\"k"})")), R"(40{"sessionToken":"t\"k"})");
  EXPECT_EQ(connect_frame(j(R"({"b":1,"a":2})")), R"(40{"b":1,"a":2})");
  // Null data leaves the argument out altogether; the rows below show that false, 0, {} and [] are
  // still sent.
  EXPECT_EQ(emit_frame("dashboard:activity", Json()), R"(42["dashboard:activity"])");
  EXPECT_EQ(emit_frame("e", j("false")), R"(42["e",false])");
  EXPECT_EQ(emit_frame("e", j("0")), R"(42["e",0])");
  EXPECT_EQ(emit_frame("e", j("{}")), R"(42["e",{}])");
  EXPECT_EQ(emit_frame("e", j("[]")), R"(42["e",[]])");
  EXPECT_EQ(emit_frame("e", j(R"({"z":1,"a":[1,2]})")), R"(42["e",{"z":1,"a":[1,2]}])");
  EXPECT_EQ(ack_frame(12, j(R"({"ok":false})")), R"(4312[{"ok":false}])");
  // Unlike an emit, an ack keeps null as its argument.
  EXPECT_EQ(ack_frame(0, Json()), R"(430[null])");
  // Array data is wrapped as one argument, not spread, hence the double brackets.
  EXPECT_EQ(ack_frame(18446744073709551615u, j("[1]")), R"(4318446744073709551615[[1]])");
  EXPECT_EQ(kPongFrame, "3");
}

}  // namespace
}  // namespace cv::cloud
