#include "app/component_link.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <map>
#include <optional>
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

OverlayCommand owed_query(std::uint64_t id) { return cmd::GameQuery{id, "battleScore", "getState", "t", Json()}; }
OverlayCommand droppable_control() { return cmd::GameControl{"spinRoyale", "pauseMatch", "t", Json()}; }

// A link to an overlay server that takes two commands at a time, stepped one
// handler at a time so that every wait of the link is a point the test
// chooses. Counts the answers each query gets: the server answers what it
// takes; the link, or the caller when the link does not take a query, the rest.
class SteppedLink {
 public:
  // A host channel with room for one message, or with none.
  explicit SteppedLink(bool host_full, LinkLimits limits = {}) {
    auto host = rt::make_channel<SidecarMessage>(1);
    host_rx_ = std::move(host.rx);
    if (host_full) host.tx.try_send(report::Log{"info", "filler"});
    auto server = rt::make_channel<OverlayCommand>(2);
    server_rx_ = std::move(server.rx);
    link_.emplace(std::move(server.tx), io_.get_executor(), std::move(host.tx), "overlay server", limits);
  }

  void offer_query(std::uint64_t id) {
    offered_.push_back(id);
    const Handed handed = link_->offer(owed_query(id), "game_query");
    if (handed != Handed::Sent && handed != Handed::Queued) ++answers_[id];
  }
  void offer_control() { link_->offer(droppable_control(), "game_control"); }
  std::size_t backlog() const { return link_->backlog(); }

  // Runs one ready handler; false when none was ready.
  bool step() {
    io_.restart();
    return io_.poll_one() == 1;
  }
  // The server takes one command; false when it had none.
  bool server_takes() {
    bool closed = false;
    auto command = server_rx_.try_recv(closed);
    if (!command) return false;
    if (const auto* query = std::get_if<cmd::GameQuery>(&*command)) {
      ++answers_[query->id];
      taken_.push_back(query->id);
    }
    return true;
  }
  bool host_reads() {
    bool closed = false;
    auto message = host_rx_.try_recv(closed);
    if (!message) return false;
    if (const auto* answer = std::get_if<report::GameQueryResult>(&*message)) {
      EXPECT_TRUE(answer->data.is_null());
      ++answers_[answer->id];
    }
    return true;
  }
  // One move of the run: a handler of the link's, or else the server takes
  // a command. False once neither can move.
  bool advance() { return step() || server_takes(); }

  // The server stops: it answers what it took and ends.
  void server_ends() {
    while (server_takes()) {
    }
    server_rx_.close();
  }
  void drop_link() { link_.reset(); }
  void let_go_of_link() {
    std::move(*link_).finish();
    link_.reset();
  }

  // Runs everything to its end, the host reading as it goes.
  void settle_all() {
    for (bool moved = true; moved;) {
      moved = false;
      while (step()) moved = true;
      moved = server_takes() || moved;
      moved = host_reads() || moved;
    }
  }

  // Every query offered, answered exactly once.
  std::vector<std::uint64_t> not_answered_once() const {
    std::vector<std::uint64_t> wrong;
    for (auto id : offered_) {
      auto it = answers_.find(id);
      if (it == answers_.end() || it->second != 1) wrong.push_back(id);
    }
    return wrong;
  }

 private:
  boost::asio::io_context io_;
  rt::Receiver<SidecarMessage> host_rx_;
  rt::Receiver<OverlayCommand> server_rx_;
  std::optional<ComponentLink<OverlayCommand>> link_;
  std::vector<std::uint64_t> offered_;
  std::map<std::uint64_t, int> answers_;

 public:
  std::vector<std::uint64_t> taken_;  // the queries the server took, in turn
};

// At each point of the link's run (each handler of its, each command the
// server takes) the server ends, or the core drops or lets go of the link,
// with the host's channel free or full: every query still gets one answer.
TEST(ComponentLink, EveryQueryIsAnsweredOnceWhereverItsComponentOrLinkEnds) {
  struct Edge {
    const char* name;
    void (SteppedLink::*act)();
  };
  const Edge edges[] = {
      {"the server ends", &SteppedLink::server_ends},
      {"the link is dropped", &SteppedLink::drop_link},
      {"the link is let go of", &SteppedLink::let_go_of_link},
  };
  auto offer_all = [](SteppedLink& rig) {
    for (std::uint64_t id = 1; id <= 6; ++id) {
      rig.offer_query(id);
      rig.offer_control();
    }
  };
  int points = 0;
  {
    SteppedLink whole(false);
    offer_all(whole);
    while (whole.advance()) ++points;
  }
  ASSERT_GT(points, 12);
  for (const Edge& edge : edges) {
    for (bool host_full : {false, true}) {
      for (int at = 0; at <= points; ++at) {
        SteppedLink rig(host_full);
        offer_all(rig);
        for (int i = 0; i < at; ++i) rig.advance();
        (rig.*edge.act)();
        rig.settle_all();
        EXPECT_EQ(rig.not_answered_once(), std::vector<std::uint64_t>{})
            << edge.name << (host_full ? ", host channel full" : "") << ", at point " << at;
        EXPECT_TRUE(std::is_sorted(rig.taken_.begin(), rig.taken_.end())) << edge.name << ", at point " << at;
      }
    }
  }
}

// A stalled server's queries are never dropped to make room, neither by the
// commands that may be dropped nor by more queries: those the link cannot
// keep, it does not take, and the caller answers them.
TEST(ComponentLink, QueriesAreNeverDroppedForRoom) {
  struct Case {
    const char* name;
    int queries;
    int controls_after_each;
    LinkLimits limits;
  };
  const Case cases[] = {
      {"controls after queries", 3, 10, {4, 1 << 20}},
      {"far more queries than the link keeps", 2000, 0, {}},
      {"queries past their own bounds", 50, 1, {4, 1 << 20, 8, 1 << 20}},
      {"queries past their own bytes", 50, 1, {4, 1 << 20, 100, 4 * footprint(owed_query(1))}},
  };
  for (const Case& c : cases) {
    SteppedLink rig(false, c.limits);
    for (int id = 1; id <= c.queries; ++id) {
      rig.offer_query(static_cast<std::uint64_t>(id));
      for (int i = 0; i < c.controls_after_each; ++i) rig.offer_control();
    }
    EXPECT_LE(rig.backlog(), c.limits.count + c.limits.owed_count) << c.name;
    rig.settle_all();
    EXPECT_EQ(rig.not_answered_once(), std::vector<std::uint64_t>{}) << c.name;
    EXPECT_TRUE(std::is_sorted(rig.taken_.begin(), rig.taken_.end())) << c.name;
  }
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
