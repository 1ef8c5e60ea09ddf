/*
 * Checks how live events and host commands are passed on to the right components, and how an
 * overlay key and the startup configuration are read and shown. The event and command tests give a
 * fresh CoreState channels in place of the real components, run the coroutine on a local
 * io_context until no work is left, then look at what each receiver holds. The gift, key and
 * configuration tests call plain functions on tables of input and expected result, so a new rule
 * is mostly covered by adding a row.
 */
#include "app/fanout.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "common/json_reader.h"
#include "app/dispatch.h"

namespace cv {
namespace {

// The parse result is dereferenced unchecked, so `text` must be valid JSON.
Json j(const char* text) { return *json::parse(text); }

// The flush pushes out what the host's batch still holds, so the event can be read from the host's
// channel once the io_context has run. `core` is held by reference and must outlive the coroutine;
// the event is taken by value and moved on.
boost::asio::awaitable<void> fan_out_and_flush(CoreState& core, LiveEvent event) {
  co_await fan_out(core, std::move(event));
  co_await flush_host_batch(core);
}

// With giftType 1 a gift fires only when repeatEnd is true, as a boolean or as text in any case
// such as "TRUE"; the number 1.0 does not count, nor does a missing field. A giftId may be a
// number or numeric text, but -1 and "abc" fire nothing. A missing, empty or non-text uniqueId
// becomes "a viewer".
TEST(GiftFiring, StreaksWaitForTheirEnd) {
  struct Case {
    const char* data;
    std::optional<std::uint64_t> fires;
    const char* viewer;
  };
  const Case cases[] = {
      {R"({"giftType":1,"repeatEnd":false,"giftId":5655,"uniqueId":"v"})", std::nullopt, ""},
      {R"({"giftType":1,"giftId":5655})", std::nullopt, ""},
      {R"({"giftType":1,"repeatEnd":true,"giftId":5655,"uniqueId":"v"})", 5655, "v"},
      {R"({"giftType":1,"repeatEnd":"TRUE","giftId":5655})", 5655, "a viewer"},
      {R"({"giftType":1,"repeatEnd":1.0,"giftId":5655})", std::nullopt, ""},
      {R"({"giftType":"1","repeatEnd":0,"giftId":5655})", std::nullopt, ""},
      {R"({"giftType":2,"giftId":"5655","uniqueId":""})", 5655, "a viewer"},
      {R"({"giftId":7})", 7, "a viewer"},
      {R"({"giftType":2,"giftId":-1})", std::nullopt, ""},
      {R"({"giftType":2,"giftId":"abc"})", std::nullopt, ""},
      {R"({"giftType":2,"giftId":3,"uniqueId":5})", 3, "a viewer"},
  };
  for (const auto& c : cases) {
    auto firing = gift_firing(LiveEvent{"gift", j(c.data)});
    ASSERT_EQ(firing.has_value(), c.fires.has_value()) << c.data;
    // The assertion above has matched both optionals, so past this point `c.fires` holds a value
    // too.
    if (!firing) continue;
    EXPECT_EQ(firing->gift_id, *c.fires) << c.data;
    EXPECT_EQ(firing->viewer, c.viewer) << c.data;
  }
  // The same data fires in the table under "gift"; the event's name alone rules it out here.
  EXPECT_FALSE(gift_firing(LiveEvent{"giftStreaming", j(R"({"giftId":7})")}));
}

// A chat line the service composed itself goes to the host and nowhere else;
// only the boolean true marks it, and only on chat.
TEST(FanOut, SelfComposedChatStopsAfterTheHost) {
  struct Case {
    const char* name;
    const char* data;
    bool passes_on;
  };
  const Case cases[] = {
      {"chat", R"({"comment":"x","_selfComposed":true})", false},
      {"chat", R"({"comment":"x","_selfComposed":false})", true},
      {"chat", R"({"comment":"x","_selfComposed":"true"})", true},
      {"chat", R"({"comment":"x"})", true},
      {"like", R"({"_selfComposed":true})", true},
  };
  for (const auto& c : cases) {
    boost::asio::io_context io;
    auto [out_tx, out_rx] = rt::make_channel<SidecarMessage>(4);
    auto [overlay_tx, overlay_rx] = rt::make_channel<LiveEvent>(4);
    auto [cloud_tx, cloud_rx] = rt::make_channel<ForwarderCommand>(4);
    auto [connector_tx, connector_rx] = rt::make_channel<studio::ConnectorOutput>(1);
    CoreState core;
    core.ex = io.get_executor();
    core.out = out_tx;
    core.forwarder.emplace(cloud_tx, core.ex, core.out, "cloud forwarder");
    core.overlay_events.emplace(overlay_tx, core.ex, core.out, "overlay server");
    core.connector_tx = connector_tx;
    boost::asio::co_spawn(io, fan_out_and_flush(core, LiveEvent{c.name, j(c.data)}), boost::asio::detached);
    // Returns once nothing is left to run, so an empty receiver below means the event was not
    // passed on, not that it is still under way.
    io.run();

    bool closed = false;
    auto to_host = out_rx.try_recv(closed);
    ASSERT_TRUE(to_host.has_value()) << c.data;
    const auto* event = std::get_if<report::TiktokEvent>(&*to_host);
    ASSERT_NE(event, nullptr) << c.data;
    EXPECT_EQ(event->channel, c.name);
    // The host gets the data unchanged, the _selfComposed mark included.
    EXPECT_EQ(event->data, j(c.data));
    EXPECT_EQ(overlay_rx.try_recv(closed).has_value(), c.passes_on) << c.data;
    EXPECT_EQ(cloud_rx.try_recv(closed).has_value(), c.passes_on) << c.data;
  }
}

// Commands that travel on unchanged reach their component as the same
// command, and nothing else; with the component not running they are
// dropped without an answer, and only the guard mode is remembered.
TEST(Dispatch, ForwardedCommandsReachTheirComponent) {
  struct Case {
    HostMessage message;
    bool to_forwarder;
    // Compared with variant::index(), so reordering the alternatives of either command variant
    // breaks these rows.
    std::size_t alternative;  // in the component's command variant
  };
  const Case cases[] = {
      {cmd::SetLive{true, "r1"}, true, 0},
      {cmd::EmitCloud{"e", j("[1]")}, true, 1},
      {cmd::ResolveConflict{"keep"}, true, 2},
      {cmd::EnsureSocketOpen{}, true, 3},
      {cmd::StreamerbotAck{7, true}, true, 4},
      {cmd::OverlayBroadcast{"m", j("{}")}, false, 0},
      {cmd::GameControl{"e", "m", "t", j("{}")}, false, 1},
      {cmd::CloudVouchResult{3, true, j("{}")}, false, 3},
      {cmd::SetSrGuard{true}, false, 5},
  };
  for (bool running : {true, false}) {
    for (const auto& c : cases) {
      boost::asio::io_context io;
      auto [out_tx, out_rx] = rt::make_channel<SidecarMessage>(4);
      auto [overlay_tx, overlay_rx] = rt::make_channel<OverlayCommand>(4);
      auto [cloud_tx, cloud_rx] = rt::make_channel<ForwarderCommand>(4);
      CoreState core;
      core.ex = io.get_executor();
      core.out = out_tx;
      if (running) {
        core.forwarder.emplace(cloud_tx, core.ex, core.out, "cloud forwarder");
        core.overlay_commands.emplace(overlay_tx, core.ex, core.out, "overlay server");
      }
      const auto index = c.message.index();
      boost::asio::co_spawn(io, dispatch(core, c.message), boost::asio::detached);
      io.run();

      bool closed = false;
      auto to_cloud = cloud_rx.try_recv(closed);
      auto to_overlay = overlay_rx.try_recv(closed);
      EXPECT_FALSE(out_rx.try_recv(closed)) << index;
      // The guard mode is remembered whether or not the overlay server runs, and no other command
      // in the table sets it.
      EXPECT_EQ(core.remembered_sr_guard.has_value(), std::holds_alternative<cmd::SetSrGuard>(c.message)) << index;
      if (!running) {
        EXPECT_FALSE(to_cloud || to_overlay) << index;
        continue;
      }
      ASSERT_EQ(to_cloud.has_value(), c.to_forwarder) << index;
      ASSERT_EQ(to_overlay.has_value(), !c.to_forwarder) << index;
      // Exactly one of the two holds a command after the assertions above, so the side
      // dereferenced is never empty.
      EXPECT_EQ(to_cloud ? to_cloud->index() : to_overlay->index(), c.alternative) << index;
    }
  }
}

TEST(OverlayKey, HexAndLengthErrors) {
  // Bad characters are reported before a wrong length: "zz" would be one byte, yet the error names
  // the 'z'. Positions count bytes, and a byte above ASCII is shown as the character of that
  // value, so 0xC3 appears as U+00C3, written in UTF-8 as C3 83. The literal with \x01 is split
  // because the escape would otherwise take in the 0 after it.
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "overlay key not hex: Odd number of digits"},
      {"zz", "overlay key not hex: Invalid character 'z' at position 0"},
      {"0g", "overlay key not hex: Invalid character 'g' at position 1"},
      {"0\n", "overlay key not hex: Invalid character '\\n' at position 1"},
      {"00\x01" "0", "overlay key not hex: Invalid character '\\u{1}' at position 2"},
      {"0\xc3\xa9" "0", "overlay key not hex: Invalid character '\xc3\x83' at position 1"},
      {std::string(62, 'a'), "overlay key must be 32 bytes (64 hex chars), got 31"},
      {"", "overlay key must be 32 bytes (64 hex chars), got 0"},
  };
  for (const auto& [hex, error] : cases) {
    auto key = decode_overlay_key(hex);
    EXPECT_FALSE(key.key.has_value());
    EXPECT_EQ(key.error, error);
  }
  // 64 digits give 16 bytes of 0x00 and then 16 of 0xFF, which shows that upper case is accepted
  // and that the first pair of digits becomes byte 0.
  auto ok = decode_overlay_key(std::string(32, '0') + std::string(32, 'F'));
  ASSERT_TRUE(ok.key.has_value());
  EXPECT_EQ((*ok.key)[0], 0);
  EXPECT_EQ((*ok.key)[31], 0xFF);
}

TEST(ConfiguredLine, ShowsThreeTextsAndThePortOnly) {
  SidecarConfig c;
  EXPECT_EQ(configured_line(c), "configured (cloud_url=<none>, server_id=<none>, user=<none>, overlay_port=None)");
  c.cloud_url = "wss://x";
  c.server_id = "s1";
  c.tiktok_username = "me";
  c.overlay_port = 4137;
  // The token and the key are set only to show that they stay out: the whole line is compared, so
  // either one appearing would fail the test.
  c.cloud_token = "secret-token";
  c.overlay_key_hex = "deadbeef";
  std::string line = configured_line(c);
  EXPECT_EQ(line, "configured (cloud_url=wss://x, server_id=s1, user=me, overlay_port=Some(4137))");
}

TEST(ConfiguredLine, ShowsTheCloudAddressWithoutCredentials) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://user:pw@cloud.example:8443/base/?token=abc#frag", "https://cloud.example:8443/base/"},
      {"wss://a@b@cloud.example", "wss://cloud.example"},
      {"https://cloud.example?key=1", "https://cloud.example"},
      {"https://cloud.example/p@th", "https://cloud.example/p@th"},
      {"cloud.example/x?y", "cloud.example/x"},
  };
  for (const auto& [url, shown] : cases) {
    SidecarConfig c;
    c.cloud_url = url;
    EXPECT_EQ(configured_line(c),
              "configured (cloud_url=" + shown + ", server_id=<none>, user=<none>, overlay_port=None)")
        << url;
  }
}

}  // namespace
}  // namespace cv
