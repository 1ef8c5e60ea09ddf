// The service's channel to the host while the host does not read: past its
// byte bound only the streams go, the oldest first, told by kind; every
// line that answers the host, asks it for one, tallies drops or tells the
// service's state stays, however much waits.
#include "app/host_channel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace cv {
namespace {

using namespace report;

TEST(HostChannel, PastItsByteBoundOnlyTheStreamsGo) {
  auto [tx, rx] = make_host_channel(HostChannelBounds{.lines = 256, .bytes = 64 * 1024, .path_bytes = SIZE_MAX});
  const Json pad(std::string(4000, 'x'));
  Event owed{"overlay-restore-result", pad, std::nullopt};
  owed.owed = true;
  const std::vector<SidecarMessage> kept = {
      Ready{1, 7}, Heartbeat{5}, Pong{1}, GameQueryResult{2, pad},
      ChatSendResult{3, true, false, {}, {}, {}}, RelayFireResult{4, false, "busy"},
      RelayProbeResult{5, true, ""}, NativeProbe{6, false, {}}, ModResult{7, true, {}, pad},
      WebcastData{8, pad}, AppleMusicResult{9, false, "unavailable", {}, nullptr},
      ForwarderStatus{true, true, 0}, EventsForwarded{3}, TiktokState{true, {}, "u", "r"}, TiktokLiveness{},
      Event{"streamerbot:doAction", pad, 10}, owed, CloudVouchRequest{11, "vouches", pad},
      AtlasReport{pad}, OverlayListening{4137}, Log{"warn", "dropped 3", true}, report::Error{"bad line"},
  };
  std::vector<SidecarMessage> streams;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    streams.push_back(Event{"overlay-status", pad, std::nullopt});
    streams.push_back(TiktokEvent{"gift", pad});
    streams.push_back(Log{"info", pad.get<std::string>()});
  }
  std::vector<std::string> kept_lines;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    for (std::size_t s = 3 * i; s < 3 * i + 3; ++s) ASSERT_EQ(tx.try_send(streams[s]), rt::TrySend::Sent);
    ASSERT_EQ(tx.try_send(kept[i]), rt::TrySend::Sent);
    kept_lines.push_back(serialize(kept[i]));
  }

  std::vector<std::string> received;
  std::size_t streams_received = 0;
  bool closed = false;
  while (auto message = rx.try_recv(closed)) {
    if (is_stream(*message)) {
      ++streams_received;
    } else {
      received.push_back(serialize(*message));
    }
  }
  EXPECT_EQ(received, kept_lines);
  std::vector<rt::DroppedKind> kinds;
  const std::uint64_t dropped = rx.take_dropped(&kinds);
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(streams_received + dropped, streams.size());
  for (const auto& kind : kinds) {
    EXPECT_TRUE(kind.kind == "event" || kind.kind == "tiktok_event" || kind.kind == "log") << kind.kind;
  }
}

}  // namespace
}  // namespace cv
