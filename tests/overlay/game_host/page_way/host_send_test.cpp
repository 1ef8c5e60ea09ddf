// The sends to the host, which never wait for a full host channel.
#include "overlay/game_host/page_way/host_send.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "../host_fixture.h"

namespace cv::overlay::game::test {
namespace {

// Nothing the game host says waits for the host: what the host channel
// cannot take waits in the outbox and follows in order once the host reads.
TEST(HostState, SendsNeverWaitAndFollowInOrderOnceTheHostReads) {
  HostFixture host(1'700'000'000'000ULL, 2);
  for (int i = 0; i < 5; ++i) relay_host_event(host.state(), "overlay-sound-effect", Json{{"seq", i}});
  bool sent = false;
  host.spawn([](OverlayServerState& state, bool& done) -> asio::awaitable<void> {
    Json data = Json::object();
    data["seq"] = 5;
    co_await send_host_event(state, "overlay-sound-effect", std::move(data));
    done = true;
  }(host.state(), sent));
  host.poll();
  EXPECT_TRUE(sent);
  // Two in the channel, one on its way there, three queued.
  EXPECT_EQ(host.state().host_outbox.size(), 3u);
  std::vector<Json> seqs;
  for (int round = 0; round < 8; ++round) {
    for (SidecarMessage& m : host.host_messages()) seqs.push_back(std::get<report::Event>(m).data["seq"]);
    host.poll();
  }
  EXPECT_EQ(seqs, (std::vector<Json>{0, 1, 2, 3, 4, 5}));
  EXPECT_FALSE(host.state().host_pump_running);
}

// Once the outbox had to drop, the host is told how many as soon as there
// is room again, ahead of what is still queued.
TEST(HostState, TheHostIsToldWhatWasDroppedOnceThereIsRoom) {
  HostFixture host(1'700'000'000'000ULL, 1);
  host.state().host_outbox = HostOutbox(HostOutboxLimits{4, std::size_t{1} << 20, 2});
  for (int i = 0; i < 10; ++i) relay_host_event(host.state(), "overlay-status", Json{{"presetToken", "a"}, {"seq", i}});
  std::vector<std::string> got;
  for (int round = 0; round < 8; ++round) {
    for (SidecarMessage& m : host.host_messages()) {
      if (auto* e = std::get_if<report::Event>(&m)) got.push_back(std::to_string(e->data["seq"].get<int>()));
      if (auto* log = std::get_if<report::Log>(&m)) got.push_back(log->level + " " + log->message);
    }
    host.poll();
  }
  EXPECT_EQ(got, (std::vector<std::string>{
                     "0",
                     "warn overlay: the host was not reading; dropped 8 message(s) meant for it (8 superseded by newer "
                     "state, 0 oldest)",
                     "9"}));
}

// The report says whether the host took messages while they were dropped:
// drops that all came while it read nothing are a host that was not
// reading, drops that went on across messages it took a host that reads
// slower than events come.
TEST(HostState, TheDropReportSaysWhetherTheHostReadMeanwhile) {
  for (const bool reads_between : {false, true}) {
    SCOPED_TRACE(reads_between ? "the host reads between the drops" : "the host reads nothing");
    HostFixture host(1'700'000'000'000ULL, 1);
    host.state().host_outbox = HostOutbox(HostOutboxLimits{8, std::size_t{1} << 20, 2});
    int seq = 0;
    const auto relay = [&](int count) {
      for (int i = 0; i < count; ++i) relay_host_event(host.state(), "overlay-sound-effect", Json{{"seq", seq++}});
      host.poll();
    };
    std::vector<std::string> logs;
    const auto read = [&] {
      for (SidecarMessage& m : host.host_messages()) {
        if (auto* log = std::get_if<report::Log>(&m)) logs.push_back(log->message);
      }
      host.poll();
    };
    relay(14);  // past the outbox's bound: the oldest go
    if (reads_between) read();
    relay(6);  // more go
    for (int round = 0; round < 20; ++round) read();
    const std::string why = reads_between ? "the host reads slower than events come" : "the host was not reading";
    ASSERT_EQ(logs.size(), 1u) << ::testing::PrintToString(logs);
    EXPECT_TRUE(logs[0].starts_with("overlay: " + why + "; dropped ")) << logs[0];
  }
}

// What the host is owed is never dropped; its senders wait only while the
// outbox holds its bound of it, and other sends still never wait.
TEST(HostState, AnswersWaitForTheirBoundWhileOtherSendsGoOn) {
  HostFixture host(1'700'000'000'000ULL, 1);
  host.state().host_outbox = HostOutbox(HostOutboxLimits{4, std::size_t{1} << 20, 2});
  SidecarMessage filler = report::Log{"info", "filler"};
  ASSERT_EQ(host.state().host_tx.try_send(std::move(filler)), rt::TrySend::Sent);
  int answered = 0;
  for (std::uint64_t id = 1; id <= 4; ++id) {
    host.spawn([](OverlayServerState& state, std::uint64_t id, int& done) -> asio::awaitable<void> {
      SidecarMessage answer = report::GameQueryResult{id, Json(nullptr)};
      co_await answer_host(state, std::move(answer));
      ++done;
    }(host.state(), id, answered));
  }
  host.poll();
  // One on its way into the channel, two queued: the fourth waits.
  EXPECT_EQ(answered, 3);
  for (int i = 0; i < 20; ++i) relay_host_event(host.state(), "overlay-sound-effect", Json{{"seq", i}});
  EXPECT_EQ(host.state().host_outbox.kept(), 2u);
  std::vector<std::uint64_t> ids;
  for (int round = 0; round < 12; ++round) {
    for (SidecarMessage& m : host.host_messages()) {
      if (auto* a = std::get_if<report::GameQueryResult>(&m)) ids.push_back(a->id);
    }
    host.poll();
  }
  EXPECT_EQ(answered, 4);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2, 3, 4}));
}

// Runs what is handed to it only when the test says so, in the order the
// test picks, outside any io_context: a coroutine frame freed there goes
// straight back to the heap. Its timers wait in `context`.
struct ManualQueue {
  asio::io_context context;
  std::deque<std::function<void()>> items;

  // Runs the item at `index`, and returns whether there was one.
  bool run(std::size_t index) {
    if (index >= items.size()) return false;
    std::function<void()> item = std::move(items[index]);
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
    item();
    return true;
  }
};

struct ManualExecutor {
  ManualQueue* queue;

  asio::execution_context& query(asio::execution::context_t) const noexcept { return queue->context; }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  ManualExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }
  template <typename F>
  void execute(F&& f) const {
    auto held = std::make_shared<std::decay_t<F>>(std::forward<F>(f));
    queue->items.emplace_back([held] { std::move(*held)(); });
  }
  bool operator==(const ManualExecutor&) const noexcept = default;
};

// The shutdown's drain stops waiting once the pump has stopped; its
// deadline's handler may already be queued by then and run after the drain
// has returned and its frame is gone. It touches nothing of that frame.
TEST(HostState, TheDrainsDeadlineHandlerMayComeAfterTheDrainReturned) {
  HostFixture host;
  OverlayServerState& state = host.state();
  state.host_pump_running = true;  // a pump the host does not read from
  ManualQueue queue;
  bool drained = false;
  asio::co_spawn(ManualExecutor{&queue}, drain_host_outbox(state), [&drained](std::exception_ptr) { drained = true; });
  while (queue.run(0)) {
  }
  ASSERT_FALSE(drained);
  // The deadline passes: its handler is queued, not run.
  ASSERT_EQ(queue.context.run_one(), 1u);
  ASSERT_EQ(queue.items.size(), 1u);
  // The pump stops, and the drain wakes and returns first.
  state.host_pump_running = false;
  state.outbox_drained->notify();
  while (!drained && queue.run(1)) {
  }
  ASSERT_TRUE(drained);
  // Then the deadline's handler runs.
  while (queue.run(0)) {
  }
  EXPECT_TRUE(queue.items.empty());
}

}  // namespace
}  // namespace cv::overlay::game::test
