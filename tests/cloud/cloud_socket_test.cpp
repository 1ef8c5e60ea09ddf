// The cloud connection over a transport the test drives: every write waits
// until the test gives its outcome, and the test runs the connection's
// handlers itself, so a close lands exactly between two writes.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/cloud_socket.h"

namespace cv {
namespace {

namespace asio = boost::asio;

// Frames come from `frames`; each send_texts waits for its outcome on
// `outcomes` (nothing for success, else the error text).
class SteppedTransport final : public FrameTransport {
 public:
  asio::awaitable<WireFrame> next(Deadline) override {
    auto frame = co_await frames_in_.recv();
    co_return frame ? *frame : WireFrame{WireFrame::Kind::Closed, {}};
  }
  asio::awaitable<std::optional<std::string>> send_text(std::string text) override {
    writes.push_back({std::move(text)});
    co_return std::nullopt;
  }
  asio::awaitable<std::optional<std::string>> send_texts(std::vector<std::string> texts) override {
    writes.push_back(std::move(texts));
    auto outcome = co_await outcomes_in_.recv();
    co_return outcome ? *outcome : std::optional<std::string>("gone");
  }
  void close() override { closed = true; }

  rt::Sender<WireFrame> frames;
  rt::Sender<std::optional<std::string>> outcomes;
  std::vector<std::vector<std::string>> writes;  // each write's frames, once started
  bool closed = false;

 private:
  rt::Receiver<WireFrame> frames_in_ = [this] {
    auto [tx, rx] = rt::make_channel<WireFrame>(8);
    frames = std::move(tx);
    return std::move(rx);
  }();
  rt::Receiver<std::optional<std::string>> outcomes_in_ = [this] {
    auto [tx, rx] = rt::make_channel<std::optional<std::string>>(8);
    outcomes = std::move(tx);
    return std::move(rx);
  }();
};

// One connection, its inbox and its outbound channel, run by the test's
// own calls to step().
struct SteppedConnection {
  SteppedConnection() {
    asio::co_spawn(
        io,
        [this]() -> asio::awaitable<void> {
          ended = co_await run_cloud_connection(transport, Json::object(), inbox.writer, outbound_rx,
                                                SteadyClock::now() + std::chrono::hours(1));
        },
        asio::detached);
  }
  // Queues `count` signed events, the last of them ending a flush.
  void flush(int count) {
    for (int i = 0; i < count; ++i) {
      CloudOutbound event = cloud_out::Signed{"f" + std::to_string(sent++), i + 1 == count};
      ASSERT_EQ(outbound.try_send(std::move(event)), rt::TrySend::Sent);
    }
  }
  void step() { io.poll(); }

  asio::io_context io;
  std::shared_ptr<SteppedTransport> transport = std::make_shared<SteppedTransport>();
  CloudInbox inbox = make_cloud_inbox({});
  rt::ChannelPair<CloudOutbound> channel = rt::make_channel<CloudOutbound>(kCloudChannelCapacity);
  rt::Sender<CloudOutbound>& outbound = channel.tx;
  rt::Receiver<CloudOutbound>& outbound_rx = channel.rx;
  std::optional<std::optional<std::string>> ended;
  int sent = 0;
};

// A write ends with a flush's last event, so the count told at its end is
// the flush's; a flush larger than one write is told once it is all written.
TEST(CloudSocket, TellsWrittenEventsAtTheEndOfEachFlush) {
  SteppedConnection conn;
  conn.flush(10);
  conn.flush(100);
  conn.step();
  ASSERT_EQ(conn.transport->writes.size(), 1u);
  EXPECT_EQ(conn.transport->writes[0].size(), 10u);
  EXPECT_FALSE(conn.inbox.reader.take_written());

  const std::size_t sizes[] = {kMaxFramesPerWrite, 100 - kMaxFramesPerWrite};
  const std::uint64_t told[][2] = {{10, 10}, {10 + kMaxFramesPerWrite, 10}, {110, 110}};
  for (std::size_t k = 0; k < 3; ++k) {
    ASSERT_EQ(conn.transport->outcomes.try_send(std::nullopt), rt::TrySend::Sent);
    conn.step();
    auto written = conn.inbox.reader.take_written();
    ASSERT_TRUE(written) << k;
    EXPECT_EQ(written->events, told[k][0]) << k;
    EXPECT_EQ(written->through_flush, told[k][1]) << k;
    if (k < 2) {
      ASSERT_EQ(conn.transport->writes.size(), k + 2);
      EXPECT_EQ(conn.transport->writes[k + 1].size(), sizes[k]) << k;
    }
  }
  conn.channel.tx.reset();
  conn.step();
  ASSERT_TRUE(conn.ended);
  EXPECT_FALSE(*conn.ended);
}

// However the link ends while a write waits, none of that write's events
// count as written, and what the writer had not taken stays in the channel
// for the forwarder to count.
TEST(CloudSocket, ALinkThatEndsBetweenTwoWritesCountsOnlyTheFirst) {
  struct Case {
    const char* name;
    bool cloud_closes;  // else the second write fails
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {"the cloud closes", true, std::nullopt},
      {"the write fails", false, "ws write error: broken pipe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SteppedConnection conn;
    conn.flush(130);
    conn.step();
    ASSERT_EQ(conn.transport->outcomes.try_send(std::nullopt), rt::TrySend::Sent);
    conn.step();
    ASSERT_EQ(conn.transport->writes.size(), 2u);  // the second waits
    if (c.cloud_closes) {
      ASSERT_EQ(conn.transport->frames.try_send(WireFrame{WireFrame::Kind::Closed, {}}), rt::TrySend::Sent);
    } else {
      ASSERT_EQ(conn.transport->outcomes.try_send(c.reason), rt::TrySend::Sent);
    }
    conn.step();
    ASSERT_TRUE(conn.ended);
    EXPECT_EQ(*conn.ended, c.reason);
    EXPECT_TRUE(conn.transport->closed);
    auto written = conn.inbox.reader.take_written();
    ASSERT_TRUE(written);
    EXPECT_EQ(written->events, kMaxFramesPerWrite);
    EXPECT_EQ(written->through_flush, 0u);
    EXPECT_FALSE(conn.inbox.reader.take_written());
    EXPECT_EQ(conn.outbound.size(), 130 - 2 * kMaxFramesPerWrite);
  }
}

}  // namespace
}  // namespace cv
