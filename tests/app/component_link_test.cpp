#include "app/component_link.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <string>
#include <vector>

#include "app/dispatch.h"

namespace cv {
namespace {

// Runs what is ready on `io` until nothing is; tasks that wait for room
// keep waiting.
void settle(boost::asio::io_context& io) {
  for (int i = 0; i < 8; ++i) {
    io.restart();
    io.poll();
  }
}

std::vector<std::string> logs(rt::Receiver<SidecarMessage>& out) {
  std::vector<std::string> texts;
  bool closed = false;
  while (auto m = out.try_recv(closed)) {
    if (const auto* log = std::get_if<report::Log>(&*m)) texts.push_back(log->message);
  }
  return texts;
}

ForwarderCommand emit(std::string event, std::size_t size = 0) {
  return fwd_cmd::EmitCloud{std::move(event), Json(std::string(size, 'x'))};
}

// A stalled component's commands wait in the link's backlog, which keeps
// the newest within its bounds and hands them on in order once there is
// room; the host hears how many of which command went.
TEST(ComponentLink, NeverWaitsAndHandsOnTheNewestInOrder) {
  boost::asio::io_context io;
  auto [out_tx, out_rx] = rt::make_channel<SidecarMessage>(16);
  auto [tx, rx] = rt::make_channel<ForwarderCommand>(2);
  ComponentLink<ForwarderCommand> link(std::move(tx), io.get_executor(), out_tx, "cloud forwarder", LinkLimits{3, 1 << 20});
  std::vector<Handed> handed;
  for (int i = 0; i < 8; ++i) handed.push_back(link.offer(emit(std::to_string(i)), "emit_cloud"));
  EXPECT_EQ(handed, (std::vector<Handed>{Handed::Sent, Handed::Sent, Handed::Queued, Handed::Queued, Handed::Queued,
                                         Handed::Queued, Handed::Queued, Handed::Queued}));
  EXPECT_EQ(link.backlog(), 3u);
  settle(io);

  std::vector<std::string> got;
  bool closed = false;
  for (int round = 0; round < 10; ++round) {
    while (auto c = rx.try_recv(closed)) got.push_back(std::get<fwd_cmd::EmitCloud>(*c).event);
    settle(io);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"0", "1", "5", "6", "7"}));
  // The first drop is told at once, the rest once the backlog was handed on.
  EXPECT_EQ(logs(out_rx), (std::vector<std::string>{
                              "dropped 1 emit_cloud for the cloud forwarder, which is not keeping up",
                              "dropped 2 emit_cloud for the cloud forwarder, which is not keeping up"}));

  rx.close();
  EXPECT_EQ(link.offer(emit("late"), "emit_cloud"), Handed::Closed);
}

// A channel bounded by bytes lets its oldest values go as the newest come
// in; the link tells the host of those as of its own drops.
TEST(ComponentLink, ReportsWhatTheChannelsByteBoundDropped) {
  boost::asio::io_context io;
  auto [out_tx, out_rx] = rt::make_channel<SidecarMessage>(16);
  constexpr auto weigh = +[](const ForwarderCommand& c) { return footprint(c); };
  constexpr auto kind = +[](const ForwarderCommand&) -> std::string_view { return "emit_cloud"; };
  auto [tx, rx] = rt::make_channel<ForwarderCommand>(8, nullptr, rt::ByteBound<ForwarderCommand>{3000, weigh, nullptr, kind});
  ComponentLink<ForwarderCommand> link(std::move(tx), io.get_executor(), out_tx, "cloud forwarder");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(link.offer(emit(std::to_string(i), 1000), "emit_cloud"), Handed::Sent);
  settle(io);
  std::vector<std::string> got;
  bool closed = false;
  while (auto c = rx.try_recv(closed)) got.push_back(std::get<fwd_cmd::EmitCloud>(*c).event);
  EXPECT_EQ(got, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(logs(out_rx),
            (std::vector<std::string>{"dropped 1 emit_cloud for the cloud forwarder, which is not keeping up"}));
}

TEST(ComponentLink, TheBacklogIsBoundedByCountAndByBytes) {
  struct Case {
    LinkLimits limits;
    std::size_t size;  // of each command's data
    std::size_t kept;
  };
  const Case cases[] = {
      {{4, 1 << 20}, 10, 4},
      {{100, 3000}, 1000, 2},
      {{100, 3000}, 5000, 1},  // the newest stays, even alone past the bound
  };
  for (const auto& c : cases) {
    boost::asio::io_context io;
    auto [out_tx, out_rx] = rt::make_channel<SidecarMessage>(16);
    auto [tx, rx] = rt::make_channel<ForwarderCommand>(1);
    ComponentLink<ForwarderCommand> link(std::move(tx), io.get_executor(), out_tx, "cloud forwarder", c.limits);
    for (int i = 0; i < 20; ++i) link.offer(emit(std::to_string(i), c.size), "emit_cloud");
    EXPECT_EQ(link.backlog(), c.kept) << c.size;
    settle(io);
    std::vector<std::string> got;
    bool closed = false;
    for (int round = 0; round < 30; ++round) {
      while (auto cmd = rx.try_recv(closed)) got.push_back(std::get<fwd_cmd::EmitCloud>(*cmd).event);
      settle(io);
    }
    ASSERT_EQ(got.size(), c.kept + 1) << c.size;
    EXPECT_EQ(got.back(), "19");
  }
}

// A query that waited for an overlay server that has since ended still gets
// its empty answer.
TEST(ComponentLink, AQueryLeftWaitingForAnEndedServerIsAnswered) {
  boost::asio::io_context io;
  auto [out_tx, out_rx] = rt::make_channel<SidecarMessage>(16);
  auto [tx, rx] = rt::make_channel<OverlayCommand>(1);
  ComponentLink<OverlayCommand> link(std::move(tx), io.get_executor(), out_tx, "overlay server");
  EXPECT_EQ(link.offer(cmd::GameQuery{1, "e", "m", "t", Json()}, "game_query"), Handed::Sent);
  EXPECT_EQ(link.offer(cmd::GameQuery{2, "e", "m", "t", Json()}, "game_query"), Handed::Queued);
  rx.close();
  settle(io);
  bool closed = false;
  auto answer = out_rx.try_recv(closed);
  ASSERT_TRUE(answer.has_value());
  const auto* result = std::get_if<report::GameQueryResult>(&*answer);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->id, 2u);
  EXPECT_TRUE(result->data.is_null());
}

boost::asio::awaitable<void> dispatch_all(CoreState& core, std::vector<HostMessage> messages, bool& done) {
  for (auto& m : messages) co_await dispatch(core, std::move(m));
  done = true;
}

// The host's commands go on while the cloud forwarder and the overlay server
// take nothing: a ping behind hundreds of their commands is answered.
TEST(Dispatch, CommandsForStalledComponentsDoNotHoldUpAPing) {
  boost::asio::io_context io;
  auto [out_tx, out_rx] = rt::make_channel<SidecarMessage>(64);
  auto [cloud_tx, cloud_rx] = rt::make_channel<ForwarderCommand>(4);
  auto [overlay_tx, overlay_rx] = rt::make_channel<OverlayCommand>(4);
  CoreState core;
  core.ex = io.get_executor();
  core.out = out_tx;
  core.forwarder.emplace(std::move(cloud_tx), core.ex, core.out, "cloud forwarder");
  core.overlay_commands.emplace(std::move(overlay_tx), core.ex, core.out, "overlay server");
  std::vector<HostMessage> messages;
  for (int i = 0; i < 600; ++i) messages.emplace_back(cmd::EmitCloud{"e", Json()});
  for (int i = 0; i < 300; ++i) messages.emplace_back(cmd::GameControl{"e", "m", "t", Json()});
  messages.emplace_back(cmd::Ping{9});
  bool done = false;
  boost::asio::co_spawn(io, dispatch_all(core, std::move(messages), done), boost::asio::detached);
  settle(io);
  ASSERT_TRUE(done);
  bool closed = false;
  bool ponged = false;
  while (auto m = out_rx.try_recv(closed)) ponged = ponged || std::holds_alternative<report::Pong>(*m);
  EXPECT_TRUE(ponged);
}

}  // namespace
}  // namespace cv
