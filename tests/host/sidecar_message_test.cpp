/*
 * Checks the text that serialize produces for the sidecar's reports. A table pairs messages with
 * the one line each must become, and a single loop serializes and compares them. The comparison is
 * on whole strings, so key order, spacing, number format and escaping are all part of what is
 * fixed here, not just the parsed value.
 */
#include "host/sidecar_message.h"

#include <gtest/gtest.h>

#include <limits>

namespace cv {
namespace {

using namespace report;

// Each report struct converts to SidecarMessage when a row is built, so rows of different report
// types share one table.
struct Case {
  SidecarMessage message;
  std::string line;
};

TEST(SidecarMessage, EveryReportHasItsExactLine) {
  // "b" goes in before "a" on purpose: the expected lines keep that insertion order, so a Json
  // that sorted its keys would fail the rows using obj.
  Json obj = Json::object();
  obj["b"] = 1;
  obj["a"] = Json::array({1.5, "x"});
  // An empty field is not treated alike everywhere. ChatSendResult leaves out an empty reason, and
  // AppleMusicResult leaves out null data, while ModResult writes both status_code and data as
  // null. TiktokState does both: studio_version disappears, username and room_id become null.
  // RelayFireResult keeps an empty reason as "". The EventsForwarded row needs all 64 bits, as a
  // detour through double would round 18446744073709551615. In the Log row the literal is split
  // after \x01 because the hex escape would otherwise swallow the following e.
  const Case cases[] = {
      {Ready{1, 4242}, R"({"type":"ready","version":1,"pid":4242,"build":"corvantis-sidecar 0.1.0"})"},
      {Heartbeat{5}, R"({"type":"heartbeat","uptime_secs":5})"},
      {Pong{5}, R"({"type":"pong","id":5})"},
      {GameQueryResult{3, nullptr}, R"({"type":"game_query_result","id":3,"data":null})"},
      {ChatSendResult{1, true, false, {}, {}, {}}, R"({"type":"chat_send_result","id":1,"ok":true,"broadcast":false})"},
      {ChatSendResult{1, false, true, "busy", -2, ChatAnswer{"m", true, {}, "t", {}, {}, "r"}},
       R"({"type":"chat_send_result","id":1,"ok":false,"broadcast":true,"reason":"busy","status_code":-2,)"
       R"("answer":{"method":"m","msg_id":true,"top":"t","room_id":"r"}})"},
      {ChatSendResult{2, true, true, {}, {}, ChatAnswer{"m", false, {}, {}, {}, {}, {}}},
       R"({"type":"chat_send_result","id":2,"ok":true,"broadcast":true,"answer":{"method":"m","msg_id":false}})"},
      {RelayFireResult{1, true, ""}, R"({"type":"relay_fire_result","id":1,"ok":true,"reason":""})"},
      {RelayProbeResult{1, false, "no"}, R"({"type":"relay_probe_result","id":1,"listening":false,"reason":"no"})"},
      {NativeProbe{1, false, {}}, R"({"type":"native_probe","id":1,"available":false,"room_id":null})"},
      {NativeProbe{1, true, "77"}, R"({"type":"native_probe","id":1,"available":true,"room_id":"77"})"},
      {ModResult{1, true, {}, obj}, R"({"type":"mod_result","id":1,"available":true,"status_code":null,"data":{"b":1,"a":[1.5,"x"]}})"},
      {ModResult{1, true, 200, nullptr}, R"({"type":"mod_result","id":1,"available":true,"status_code":200,"data":null})"},
      {WebcastData{9, Json::array()}, R"({"type":"webcast_data","id":9,"data":[]})"},
      {AppleMusicResult{1, false, "unavailable", "n/a", nullptr},
       R"({"type":"apple_music_result","id":1,"ok":false,"availability":"unavailable","reason":"n/a"})"},
      {AppleMusicResult{1, true, "a", {}, 5}, R"({"type":"apple_music_result","id":1,"ok":true,"availability":"a","data":5})"},
      {ForwarderStatus{true, false, 3}, R"({"type":"forwarder_status","connected":true,"api_ready":false,"queued":3})"},
      {EventsForwarded{std::numeric_limits<std::uint64_t>::max()}, R"({"type":"events_forwarded","count":18446744073709551615})"},
      {TiktokState{false, {}, {}, {}}, R"({"type":"tiktok_state","connected":false,"username":null,"room_id":null})"},
      {TiktokState{true, "1.2", "u", "r"}, R"({"type":"tiktok_state","connected":true,"studio_version":"1.2","username":"u","room_id":"r"})"},
      {TiktokLiveness{}, R"({"type":"tiktok_liveness"})"},
      {Event{"c", 1, {}}, R"({"type":"event","channel":"c","data":1})"},
      {Event{"c", 1, 4}, R"({"type":"event","channel":"c","data":1,"req_id":4})"},
      {TiktokEvent{"gift", obj}, R"({"type":"tiktok_event","channel":"gift","data":{"b":1,"a":[1.5,"x"]}})"},
      {CloudVouchRequest{{}, "op", nullptr}, R"({"type":"cloud_vouch_request","op":"op","args":null})"},
      {CloudVouchRequest{8, "op", Json::object()}, R"({"type":"cloud_vouch_request","id":8,"op":"op","args":{}})"},
      {AtlasReport{Json::object()}, R"({"type":"atlas_report","report":{}})"},
      {OverlayListening{4137}, R"({"type":"overlay_listening","port":4137})"},
      {Log{"info", "a\nb\tc\"d\x01" "e/\xc3\xa9"}, R"({"type":"log","level":"info","message":"a\nb\tc\"d\u0001e/é"})"},
      {report::Error{"x\\y"}, R"({"type":"error","message":"x\\y"})"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(serialize(c.message), c.line);
}

}  // namespace
}  // namespace cv
