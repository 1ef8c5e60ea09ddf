// The command loop: neither input starves the other, the guard mode and its
// log line, cloud replies nobody waits for, and the shutdown (every page told
// before any is disconnected, every host task stopped, also one stuck on a
// host channel nobody reads) for each way the loop can end.
#include "overlay/game_host/command_loop.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "host_fixture.h"
#include "overlay/game_host/page_way/host_send.h"
#include "runtime/wake.h"
#include "../../games/sr_preset_access.h"

namespace cv::overlay::game::test {

using namespace cv::sr_test;
namespace {

using namespace std::chrono_literals;

struct Inputs {
  Inputs() {
    auto wake = std::make_shared<rt::Wake>();
    auto e = rt::make_channel<LiveEvent>(512, wake);
    auto c = rt::make_channel<OverlayCommand>(256, wake);
    events = std::move(e.tx);
    commands = std::move(c.tx);
    events_rx = std::move(e.rx);
    commands_rx = std::move(c.rx);
  }
  rt::Sender<LiveEvent> events;
  rt::Sender<OverlayCommand> commands;
  rt::Receiver<LiveEvent> events_rx;
  rt::Receiver<OverlayCommand> commands_rx;
};

std::vector<std::string> log_lines(const std::vector<SidecarMessage>& messages) {
  std::vector<std::string> lines;
  for (const auto& m : messages) {
    if (const auto* log = std::get_if<report::Log>(&m)) lines.push_back(log->level + " " + log->message);
  }
  return lines;
}

// Pages that log the order of what reaches them.
class OrderedPages final : public PageIo {
 public:
  asio::awaitable<void> emit_room(std::string room, std::string event, Json, WaitSite) override {
    seen.push_back("room " + room + " " + event);
    co_return;
  }
  asio::awaitable<void> emit_room_except(std::string room, std::string, std::string event, Json, WaitSite) override {
    seen.push_back("room " + room + " " + event);
    co_return;
  }
  asio::awaitable<void> emit_all(std::string event, Json payload, WaitSite) override {
    seen.push_back("all " + event);
    payloads.push_back(std::move(payload));
    co_return;
  }
  asio::awaitable<void> emit_all_except_room(std::string room, std::string event, Json, WaitSite) override {
    seen.push_back("all-" + room + " " + event);
    co_return;
  }
  asio::awaitable<void> emit_batch(PageSends sends, WaitSite) override {
    for (PageSend& send : sends) {
      seen.push_back(send.room ? "room " + *send.room + " " + send.event : "all " + send.event);
      if (!send.room) payloads.push_back(take_page_send_payload(send));
    }
    co_return;
  }
  void emit_socket(std::string id, std::string event, Json) override { seen.push_back("socket " + id + " " + event); }
  asio::awaitable<bool> emit_socket_checked(std::string, std::string, Json, WaitSite) override { co_return false; }
  asio::awaitable<void> join(std::string, std::string, WaitSite) override { co_return; }
  asio::awaitable<void> leave(std::string, std::string, WaitSite) override { co_return; }
  asio::awaitable<void> room_join(std::string, std::string, WaitSite) override { co_return; }
  asio::awaitable<void> room_leave(std::string, std::string, WaitSite) override { co_return; }
  asio::awaitable<std::size_t> room_size(std::string, WaitSite) override { co_return 0; }
  asio::awaitable<bool> connected(std::string, WaitSite) override { co_return false; }
  asio::awaitable<void> disconnect_all(WaitSite) override {
    seen.push_back("disconnect all");
    co_return;
  }
  std::vector<std::string> seen;
  std::vector<Json> payloads;
};

TEST(CommandLoop, TakesFromBothInputsWhenBothAreBusy) {
  // The host, on a thread of its own, reads slowly: with room for one
  // answer waiting, each query's answer holds the loop until the host takes
  // the one before, so the events taken by the time half the answers are in
  // show how the two inputs were mixed.
  asio::io_context io;
  auto host = rt::make_channel<SidecarMessage>(1);
  auto state = std::make_shared<OverlayServerState>(io.get_executor(), std::make_shared<OrderedPages>(), host.tx,
                                                    std::make_shared<const OverlayConfig>(), 1);
  state->host_outbox = HostOutbox(HostOutboxLimits{1024, std::size_t{16} << 20, 1}, state->budget);
  Inputs in;
  constexpr std::size_t kEach = 100;
  for (std::size_t i = 0; i < kEach; ++i) {
    ASSERT_EQ(in.commands.try_send(cmd::GameQuery{i, "none", "none", std::nullopt, Json()}), rt::TrySend::Sent);
    ASSERT_EQ(in.events.try_send(LiveEvent{"like", Json::object()}), rt::TrySend::Sent);
  }
  asio::co_spawn(state->game, run_command_loop(state, std::move(in.events_rx), std::move(in.commands_rx), {}), asio::detached);
  std::thread runtime([&io] { io.run(); });

  std::size_t lines = 0;
  std::size_t events_left_at_half = 0;
  rt::detail::RingQueue<SidecarMessage> batch;
  while (lines < kEach / 2 && host.rx.recv_all_blocking(batch)) {
    while (!batch.empty()) {
      batch.pop_front();
      ++lines;
    }
    if (lines >= kEach / 2) events_left_at_half = in.events.size();
  }
  // The host goes: the rest of the lines fail, and the loop ends.
  in.commands.reset();
  in.events.reset();
  host.rx.close();
  runtime.join();
  EXPECT_TRUE(state->shutting_down);
  // Commands first would leave all the events; events first none. A fair
  // coin leaves about half: these bounds fail about once in 2^40 runs.
  EXPECT_GT(events_left_at_half, 10u);
  EXPECT_LT(events_left_at_half, 90u);
}

TEST(CommandLoop, GuardModeChangesTheSpinRoyaleStateAndSaysSo) {
  HostFixture host;
  auto& state = host.state();
  {
    auto& sr = state.spin_royale;
    sr.guard_on = true;
    slot(sr, "m", &SrPreset::match);
    slot(sr, "s", &SrPreset::player_sync) = Json::object();
    SrGuardRecord& record = sr_guard_record(sr, "g");
    record.pick = Pick{};
    record.sent_to = SrSentTo{};
    record.retry_note = SrRetryNote{};
    record.awaiting_newer_sync = true;
    record.result_reported_at = 5;
    record.spun_this_match = true;
  }
  struct Step {
    bool enforce;
    const char* line;
    bool dirty;
  };
  const Step steps[] = {
      {true, "info [OverlayServer] SR guard enforce (unchanged)", false},
      {false, "info [OverlayServer] SR guard observe", true},
      {false, "info [OverlayServer] SR guard observe (unchanged)", false},
      {true, "info [OverlayServer] SR guard enforce", true},
  };
  for (const auto& step : steps) {
    state.spin_royale.dirty = false;
    host.run(set_sr_guard_mode(state, step.enforce));
    EXPECT_EQ(log_lines(host.host_messages()), std::vector<std::string>{step.line});
    auto& sr = state.spin_royale;
    EXPECT_EQ(sr.guard_on, step.enforce) << step.line;
    EXPECT_EQ(sr.dirty, step.dirty) << step.line;
    if (!step.enforce) {
      EXPECT_TRUE(none(sr, &SrPreset::excluded));
      const SrGuardRecord& record = get(sr, "g", &SrPreset::guard);
      EXPECT_FALSE(record.pick || record.sent_to || record.retry_note || record.awaiting_newer_sync);
      EXPECT_EQ(record.result_reported_at, 0u);
      EXPECT_TRUE(record.spun_this_match);  // the rest of the record stays
    }
  }
  // Back to enforce: what the guard already knew is left alone for now.
  EXPECT_EQ(all_of(state.spin_royale, &SrPreset::excluded), (SrByToken<bool>{{"g", true}, {"m", true}, {"s", true}}));
  // Only the switch to observing tells the pages: every page, server picks off.
  EXPECT_EQ(host.pages().take(), (std::vector<PageEmit>{{"all", "spinRoyale:serverPicks", Json{{"enabled", false}}}}));
}

TEST(CommandLoop, ACloudReplyWithAnUnknownIdChangesNothing) {
  HostFixture host;
  Inputs in;
  in.commands.try_send(cmd::CloudVouchResult{77, true, Json::object()});
  in.commands.try_send(cmd::Shutdown{});
  host.run(run_command_loop(host.ptr(), std::move(in.events_rx), std::move(in.commands_rx), {}));
  EXPECT_TRUE(host.host_messages().empty());
  EXPECT_TRUE(host.state().pending_cloud_requests.empty());
}

asio::awaitable<void> sleep_long() {
  asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
  co_await timer.async_wait(asio::use_awaitable);
}

// Answers the host until an answer has to wait, then waits there.
asio::awaitable<void> flood_host(StatePtr state) {
  for (std::uint64_t id = 0;; ++id) {
    SidecarMessage answer = report::GameQueryResult{id, Json(nullptr)};
    co_await answer_host(*state, std::move(answer));
  }
}

TEST(CommandLoop, EveryWayOfEndingRunsTheSameShutdown) {
  enum class End { ShutdownCommand, CommandsGone, EventsGone };
  for (End end : {End::ShutdownCommand, End::CommandsGone, End::EventsGone}) {
    asio::io_context io;
    auto pages = std::make_shared<OrderedPages>();
    auto host_channel = rt::make_channel<SidecarMessage>(4);  // and nobody reads it
    auto state = std::make_shared<OverlayServerState>(io.get_executor(), pages, host_channel.tx,
                                                      std::make_shared<const OverlayConfig>(), 1);
    state->tasks.spawn(sleep_long());
    state->tasks.spawn(flood_host(state));
    state->disconnect_grace_tasks.emplace("p1", DisconnectGrace{state->tasks.spawn(sleep_long()), 1});
    Inputs in;
    switch (end) {
      case End::ShutdownCommand: in.commands.try_send(cmd::Shutdown{}); break;
      case End::CommandsGone: in.commands.reset(); break;
      case End::EventsGone: in.events.reset(); break;
    }
    int stops = 0;
    std::vector<std::string> seen_at_stop;
    std::function<asio::awaitable<void>()> stop_serving = [&]() -> asio::awaitable<void> {
      ++stops;
      seen_at_stop = pages->seen;
      co_return;
    };
    const std::uint64_t before = now_ms();
    bool ended = false;
    auto body = [&]() -> asio::awaitable<void> {
      co_await run_command_loop(state, std::move(in.events_rx), std::move(in.commands_rx), stop_serving);
      ended = true;
    };
    asio::co_spawn(state->game, body(), asio::detached);
    // What waits for the host is given up after a bound of the service's own.
    for (const auto until = std::chrono::steady_clock::now() + 120s; !ended && std::chrono::steady_clock::now() < until;) {
      io.run_for(100ms);
    }

    ASSERT_TRUE(ended) << static_cast<int>(end);
    EXPECT_TRUE(state->shutting_down);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(seen_at_stop, (std::vector<std::string>{"all server:shutdown", "disconnect all"}));
    ASSERT_EQ(pages->payloads.size(), 1u);
    const Json& notice = pages->payloads[0];
    ASSERT_EQ(notice.size(), 2u);
    EXPECT_EQ(notice.begin().key(), "reason");
    EXPECT_EQ(notice.at("reason"), "desktop-stop");
    ASSERT_TRUE(notice.at("at").is_number_unsigned());
    EXPECT_GE(notice.at("at").get<std::uint64_t>(), before);
    EXPECT_TRUE(state->disconnect_grace_tasks.empty());
    // The sleepers and the task stuck behind the host that does not read have all gone.
    EXPECT_EQ(state->tasks.size(), 0u);
    EXPECT_TRUE(state->tasks.closed());
    // The inputs are closed: what the core sends now fails at once.
    EXPECT_EQ(in.commands ? in.commands.try_send(cmd::Shutdown{}) : rt::TrySend::Closed, rt::TrySend::Closed);
  }
}

}  // namespace
}  // namespace cv::overlay::game::test
