// The page-event frame: a socket's events are served one at a time in the
// order they came, a full queue (by count or bytes) drops the excess, a failing handler does
// not stop the later events, and only JSON arguments reach a handler.
#include "overlay/game_host/page_way/page_frame.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <iterator>
#include <map>
#include <regex>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../../socketio/fake_transport.h"
#include "../forwarding_page_io.h"
#include "../host_fixture.h"
#include "told_drops.h"
#include "overlay/game_host/page_way/host_send.h"
#include "overlay/game_host/page_way/host_way.h"
#include "socketio/socketio/packet.h"
#include "socketio/socketio/server.h"

namespace cv::overlay::game::test {
namespace {

// What the recording handler saw, in order, and how many ran at once.
std::vector<PageEvent> g_seen;
int g_running = 0;
int g_most_running = 0;

asio::awaitable<void> recording_handler(OverlayServerState&, PageEvent event) {
  ++g_running;
  g_most_running = std::max(g_most_running, g_running);
  // A wait inside the handler: the next event must still wait for this one.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  --g_running;
  if (event.payload.is_string() && event.payload == "throw") throw std::runtime_error("bad page event");
  g_seen.push_back(std::move(event));
}

// Passes the event on to the host as the passed-on routes do, with the
// page's count of its events on the way.
asio::awaitable<void> relaying_handler(OverlayServerState& state, PageEvent event) {
  relay_host_event(state, "overlay-status", std::move(event.payload), std::move(event.on_the_way));
  co_return;
}

class PageFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen.clear();
    g_running = 0;
    g_most_running = 0;
  }
  HostFixture host;
};

TEST_F(PageFrame, ServesInOrderOneAtATimeAndDropsBeyondTheBound) {
  auto queue = std::make_shared<PageEventQueue>(host.ptr(), "p", "s1", true);
  // Nothing runs until the io_context does: the queue fills up.
  int accepted = 0;
  for (int i = 0; i < 300; ++i) accepted += queue->push(recording_handler, "overlay:status", Json(i));
  EXPECT_EQ(accepted, static_cast<int>(kPageQueueCapacity));
  EXPECT_EQ(queue->dropped(), 300 - kPageQueueCapacity);
  host.run([]() -> asio::awaitable<void> { co_return; }());

  ASSERT_EQ(g_seen.size(), kPageQueueCapacity);
  for (std::size_t i = 0; i < g_seen.size(); ++i) EXPECT_EQ(g_seen[i].payload, Json(i));
  EXPECT_EQ(g_most_running, 1);
  const PageEvent& first = g_seen.front();
  EXPECT_EQ(first.token, "p");
  EXPECT_EQ(first.socket_id, "s1");
  EXPECT_TRUE(first.preview);
  EXPECT_EQ(first.name, "overlay:status");
  // Drained: the count of drops starts again and new events are served.
  EXPECT_EQ(queue->dropped(), 0u);
  EXPECT_TRUE(queue->push(recording_handler, "overlay:status", Json("again")));
  host.run([]() -> asio::awaitable<void> { co_return; }());
  EXPECT_EQ(g_seen.back().payload, Json("again"));
}

TEST_F(PageFrame, DropsAreToldToTheHostAtMostOnceASecond) {
  const auto start = std::chrono::steady_clock::now();
  constexpr int kRounds = 4;
  constexpr int kSent = 200;
  std::vector<std::shared_ptr<PageEventQueue>> queues;
  for (const char* id : {"a", "b"}) queues.push_back(std::make_shared<PageEventQueue>(host.ptr(), "p", id, false));
  ToldDrops told;
  for (int round = 0; round < kRounds; ++round) {
    for (auto& queue : queues) {
      for (int i = 0; i < kSent; ++i) queue->push(recording_handler, "overlay:status", Json(i));
    }
    host.poll();
    told.add(host.host_messages());
  }
  const std::uint64_t per_socket = kRounds * (kSent - kPageQueueCapacity);
  // The counts that waited for their turn are told too.
  for (int spell = 0; spell < 50 && told.total() < 2 * per_socket; ++spell) {
    host.run([]() -> asio::awaitable<void> { co_return; }(), std::chrono::milliseconds(200));
    told.add(host.host_messages());
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(told.named, (std::map<std::string, std::uint64_t>{{"a", per_socket}, {"b", per_socket}}));
  EXPECT_LE(told.lines, static_cast<std::size_t>(seconds.count()) + 1) << seconds.count() << " s";
}

// Many slow sockets: their drops wait with one task, not one timer each.
// The first socket's are told at once; what comes meanwhile waits for the
// next line, which tells everything pending together: the oldest sockets by
// name, the others counted together. With fewer places than sockets, the
// oldest sockets' counts are among those told together, and every drop is
// still told.
TEST_F(PageFrame, ManySocketsDropsAreToldTogetherByOneTask) {
  constexpr int kSockets = 300;
  for (const std::size_t places : {kPageDropTallyCap, std::size_t{50}}) {
    SCOPED_TRACE(places);
    host.state().page_drops = PageDropTally(places);
    host.state().notice_keys.clear();
    std::vector<std::shared_ptr<PageEventQueue>> queues;
    std::map<std::string, std::uint64_t> expected;
    std::uint64_t total = 0;
    for (int k = 0; k < kSockets; ++k) {
      const std::string id = std::to_string(places) + "-" + std::to_string(k);
      queues.push_back(std::make_shared<PageEventQueue>(host.ptr(), "p", id, false));
      const std::size_t extra = 1 + k % 7;
      for (std::size_t i = 0; i < kPageQueueCapacity + extra; ++i) {
        queues.back()->push(recording_handler, "overlay:status", Json(i));
      }
      expected[id] = extra;
      total += extra;
    }
    host.poll();
    EXPECT_EQ(host.state().tasks.size(), 1u);
    ToldDrops told;
    told.add(host.host_messages());
    EXPECT_EQ(told.lines, 1u);

    host.state().page_drops.every_ms = 1;
    for (int spell = 0; spell < 100 && told.total() < total; ++spell) {
      host.run([]() -> asio::awaitable<void> { co_return; }(), std::chrono::milliseconds(100));
      told.add(host.host_messages());
    }
    EXPECT_EQ(told.total(), total);
    EXPECT_EQ(told.lines, 2u);
    EXPECT_EQ(told.named.size() + told.more_sockets, static_cast<std::size_t>(kSockets));
    for (const auto& [socket, count] : told.named) EXPECT_EQ(count, expected[socket]) << socket;
    if (places >= kSockets) EXPECT_EQ(told.named.size(), 1 + kPageDropLineNames);
    EXPECT_EQ(host.state().tasks.size(), 0u);
    EXPECT_FALSE(host.state().page_drops.telling);
  }
}

TEST_F(PageFrame, AFailingHandlerDoesNotStopTheLaterEvents) {
  auto queue = std::make_shared<PageEventQueue>(host.ptr(), "p", "s1", false);
  queue->push(recording_handler, "e", Json(1));
  queue->push(recording_handler, "e", Json("throw"));
  queue->push(recording_handler, "e", Json(3));
  host.run([]() -> asio::awaitable<void> { co_return; }());
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[1].payload, Json(3));
}

TEST_F(PageFrame, ShutdownStopsServing) {
  auto queue = std::make_shared<PageEventQueue>(host.ptr(), "p", "s1", false);
  host.state().tasks.close();
  queue->push(recording_handler, "e", Json(1));
  host.run([]() -> asio::awaitable<void> { co_return; }());
  EXPECT_TRUE(g_seen.empty());
}

TEST_F(PageFrame, BytesBoundEachQueueAndEveryQueueTogether) {
  const Json large(std::string(300'000, 'x'));
  auto queue = std::make_shared<PageEventQueue>(host.ptr(), "p", "s1", false);
  int accepted = 0;
  for (int i = 0; i < 10; ++i) accepted += queue->push(recording_handler, "overlay:status", large);
  // Three of 300 KB fit in a socket's MiB; the rest are dropped.
  EXPECT_EQ(accepted, 3);
  EXPECT_EQ(queue->dropped(), 7u);
  // An empty queue takes one event whatever it weighs.
  auto lone = std::make_shared<PageEventQueue>(host.ptr(), "p", "s2", false);
  EXPECT_TRUE(lone->push(recording_handler, "overlay:status", Json(std::string(kPageQueueBytes * 2, 'y'))));
  EXPECT_FALSE(lone->push(recording_handler, "overlay:status", Json(1)));

  // Every queue together holds at most kPageEventsBytes.
  std::vector<std::shared_ptr<PageEventQueue>> more;
  for (int q = 0; q < 60; ++q) {
    more.push_back(std::make_shared<PageEventQueue>(host.ptr(), "p", "m" + std::to_string(q), false));
    for (int i = 0; i < 3; ++i) more.back()->push(recording_handler, "overlay:status", large);
  }
  const std::size_t held = host.state().page_event_bytes.load();
  EXPECT_LE(held, kPageEventsBytes);
  EXPECT_GT(held, kPageEventsBytes - kPageQueueBytes);
  EXPECT_GT(more.back()->dropped(), 0u);

  host.run([]() -> asio::awaitable<void> { co_return; }());
  EXPECT_EQ(host.state().page_event_bytes.load(), 0u);
  // A queue that goes with events still waiting gives back their share.
  auto doomed = std::make_shared<PageEventQueue>(host.ptr(), "p", "s3", false);
  host.state().tasks.close();
  doomed->push(recording_handler, "overlay:status", large);
  EXPECT_GT(host.state().page_event_bytes.load(), 0u);
  doomed.reset();
  EXPECT_EQ(host.state().page_event_bytes.load(), 0u);
}

// One byte budget for the page events' whole way to the host: once what
// waits along it reaches the limit, the events that are only passed on are
// refused at the socket (a page whose queue is empty still gets one
// through), a game's events never; each event's share goes back as it is
// served, and what its handler sends the host is charged where it waits.
TEST_F(PageFrame, TheBudgetOfTheWayToTheHostRefusesOnlyWhatIsPassedOn) {
  auto budget = std::make_shared<rt::ByteBudget>(350'000);
  host.state().budget = budget;
  host.state().host_outbox = HostOutbox(HostOutboxLimits{}, budget);
  const Json event(std::string(100'000, 'x'));
  constexpr PageAdmission kPassedOn{.droppable = true};
  auto flooding = std::make_shared<PageEventQueue>(host.ptr(), "p", "s1", false);
  auto quiet = std::make_shared<PageEventQueue>(host.ptr(), "q", "s2", false);
  struct Push {
    std::shared_ptr<PageEventQueue>& queue;
    bool passed_on;
    bool taken;
  };
  const std::vector<Push> pushes{
      {flooding, true, true},   {flooding, true, true},  {flooding, true, true},
      {flooding, true, false},  // past 350,000
      {flooding, false, true},  // a game's event: never refused by the budget
      {quiet, true, true},      // an empty queue takes one
      {quiet, true, false},     {quiet, false, true},
  };
  for (std::size_t i = 0; i < pushes.size(); ++i) {
    SCOPED_TRACE("push " + std::to_string(i));
    const Push& push = pushes[i];
    EXPECT_EQ(push.queue->push(recording_handler, "e", event, push.passed_on ? kPassedOn : PageAdmission{}), push.taken);
  }
  EXPECT_EQ(budget->used(), host.state().page_event_bytes.load());
  EXPECT_EQ(flooding->dropped(), 1u);
  EXPECT_EQ(quiet->dropped(), 1u);
  host.run([]() -> asio::awaitable<void> { co_return; }());
  EXPECT_EQ(g_seen.size(), 6u);
  EXPECT_EQ(budget->used(), 0u);

  // What waits for the host counts too: with the host channel full, the
  // outbox holds the message and its weight, and with it the budget is
  // spent for the pages.
  HostFixture full_host(kT0, 1);
  full_host.state().budget = budget;
  full_host.state().host_outbox = HostOutbox(HostOutboxLimits{}, budget);
  EXPECT_TRUE(full_host.run_to_end(
      [](OverlayServerState& state, Json big) -> asio::awaitable<void> {
        relay_host_event(state, "overlay-status", Json{{"n", 1}});
        relay_host_event(state, "overlay-status", std::move(big));
        co_return;
      }(full_host.state(), Json(std::string(400'000, 'y'))),
      std::chrono::seconds(10)));
  EXPECT_GE(budget->used(), 400'000u);
  auto page = std::make_shared<PageEventQueue>(full_host.ptr(), "p", "s3", false);
  EXPECT_TRUE(page->push(recording_handler, "e", Json(1), kPassedOn));  // nothing of its own on the way
  EXPECT_FALSE(page->push(recording_handler, "e", Json(2), kPassedOn));
  EXPECT_TRUE(page->push(recording_handler, "e", Json(3)));

  // A page whose event still waits for the host has something on the way
  // though its queue is empty: it gets no more through a full way.
  auto relayed = std::make_shared<PageEventQueue>(full_host.ptr(), "r", "s4", false);
  EXPECT_TRUE(relayed->push(relaying_handler, "e", Json(4), kPassedOn));
  full_host.poll();
  EXPECT_FALSE(relayed->push(relaying_handler, "e", Json(5), kPassedOn));
}

// The way to the host has room for what is only passed on while no bound
// on it would drop: the outbox is within half its bounds, the host channel
// takes it behind what the page queues hold without letting older messages
// go, and the budget has it.
TEST_F(PageFrame, TheWayToTheHostHasRoomOnlyWhileNoBoundOnItWouldDrop) {
  constexpr auto weigh = +[](const SidecarMessage&) -> std::size_t { return 100; };
  HostFixture bounded(kT0, 8, nullptr, rt::ByteBound<SidecarMessage>{1000, weigh});
  OverlayServerState& state = bounded.state();
  auto budget = std::make_shared<rt::ByteBudget>(5000);
  state.budget = budget;
  state.host_outbox = HostOutbox(HostOutboxLimits{4, std::size_t{1} << 20, 2}, budget);
  EXPECT_TRUE(host_way_has_room(state, 1000));
  EXPECT_FALSE(host_way_has_room(state, 1001));  // more than the channel takes

  for (int i = 0; i < 5; ++i) post_host(state, report::Log{"info", "queued"});
  state.page_event_bytes += 300;
  EXPECT_TRUE(host_way_has_room(state, 200));
  EXPECT_FALSE(host_way_has_room(state, 201));  // the channel's oldest would go
  state.page_event_bytes -= 300;

  budget->take(budget->limit() - budget->used() - 100);
  EXPECT_TRUE(host_way_has_room(state, 100));
  EXPECT_FALSE(host_way_has_room(state, 101));  // past the budget
  budget->give_back(budget->used());

  for (int i = 0; i < 5; ++i) post_host(state, report::Log{"info", "queued"});  // three fill the channel
  EXPECT_TRUE(host_way_has_room(state, 1));  // two in the outbox
  post_host(state, report::Log{"info", "waits"});
  EXPECT_FALSE(host_way_has_room(state, 1));  // the outbox is past half its bounds
  bounded.host_messages();
  bounded.poll();
  EXPECT_TRUE(host_way_has_room(state, 1));
}

// One page connected through a socket.io server on fake timers, its events
// served by `host`'s frame with `routes`.
struct SocketPage {
  SocketPage(HostFixture& host, std::span<const PageRoute> routes) : server(sio::ServerConfig{}, timers) {
    server.of("/").on_connect([&host, routes](const std::shared_ptr<sio::Socket>& socket) {
      register_page_events(host.ptr(), *socket, routes, "p", false);
    });
    server.handle(page);
    EXPECT_TRUE(page->handler);
    page->handler->on_message("40{}", false);
  }
  // The event with `argument` (JSON text) as its payload.
  void send(std::string_view event, std::string_view argument = R"("x")") {
    page->handler->on_message("42[\"" + std::string(event) + "\"," + std::string(argument) + "]", false);
  }
  bool held() const { return page->socket->held; }
  void looks(std::size_t count) { timers.advance(kPageReadsLook.count() * static_cast<long>(count)); }

  cv::testing::FakeTimers timers;
  sio::Server server;
  std::shared_ptr<cv::testing::WebSocketExchange> page =
      std::make_shared<cv::testing::WebSocketExchange>("/socket.io/?EIO=4&transport=websocket");
};

// A page whose event was dropped, for the way to the host or by its own
// queue, is not read on: what it sends next waits in the kernel instead of
// being read, parsed and dropped. It is read again once its queue has
// served what it held and the way has room, or after a while all the same
// (its heartbeat answers must get through); a page whose events are taken
// is never held.
TEST_F(PageFrame, APageWhoseEventWasDroppedIsNotReadUntilThereIsRoom) {
  auto budget = std::make_shared<rt::ByteBudget>(std::size_t{4} << 20);
  host.state().budget = budget;
  constexpr PageRoute kRoutes[] = {{"overlay:status", recording_handler, PageAdmission{.droppable = true}},
                                   {"game", recording_handler, PageAdmission{}}};
  SocketPage page(host, kRoutes);
  const auto serve = [&] { host.run([]() -> asio::awaitable<void> { co_return; }()); };

  page.send("overlay:status");
  page.send("overlay:status");  // room on the way: queued behind the first
  EXPECT_FALSE(page.held());

  budget->take(budget->limit());  // the way to the host is full
  page.send("game");               // a game's event is taken whatever the way holds
  EXPECT_FALSE(page.held());
  page.send("overlay:status");     // dropped
  EXPECT_TRUE(page.held());
  page.looks(10);
  EXPECT_TRUE(page.held());
  budget->give_back(budget->limit());
  page.looks(1);
  EXPECT_TRUE(page.held());  // its queue still holds three events
  serve();
  page.looks(1);
  EXPECT_FALSE(page.held());

  // With no room coming, reading goes on after the last look all the same.
  budget->take(budget->limit());
  page.send("overlay:status");  // the page has nothing on the way: it gets on
  page.send("overlay:status");
  EXPECT_TRUE(page.held());
  serve();
  page.looks(kPageReadsMostLooks - 1);
  EXPECT_TRUE(page.held());
  page.looks(2);
  EXPECT_FALSE(page.held());
  budget->give_back(budget->limit());

  // Dropped by its own queue, with room on the way: held until the queue
  // has served what it held.
  for (std::size_t i = 0; i <= kPageQueueCapacity; ++i) page.send("game");
  EXPECT_TRUE(page.held());
  page.looks(1);
  EXPECT_TRUE(page.held());
  serve();
  page.looks(1);
  EXPECT_FALSE(page.held());
}

// Of a page's status only the newest matters: one that finds no room waits,
// replacing the one that waited before, and goes on once the way has room
// for it: when the page is read again with room, or, when reading went on
// without room, as soon as room comes, though the page sends nothing more.
TEST_F(PageFrame, TheNewestStatusWaitingGoesOnOnceThereIsRoom) {
  constexpr PageRoute kRoutes[] = {
      {"overlay:status", recording_handler, PageAdmission{.droppable = true, .newest_wins = true}}};
  const auto serve = [](HostFixture& frame) { frame.run([]() -> asio::awaitable<void> { co_return; }()); };
  for (const bool room_comes : {true, false}) {
    SCOPED_TRACE(room_comes ? "room comes while it is held" : "reading goes on without room");
    g_seen.clear();
    HostFixture frame;
    auto budget = std::make_shared<rt::ByteBudget>(std::size_t{4} << 20);
    frame.state().budget = budget;
    SocketPage page(frame, kRoutes);
    // Without room, the reserve as well is spent.
    const std::size_t spent = budget->limit() + (room_comes ? 0 : kPageWayReserveBytes);
    budget->take(spent);
    for (int seq = 0; seq < 4; ++seq) page.send("overlay:status", std::to_string(seq));
    EXPECT_TRUE(page.held());
    serve(frame);
    if (room_comes) {
      budget->give_back(spent);
      page.looks(1);
    } else {
      page.looks(kPageReadsMostLooks + 1);
    }
    EXPECT_FALSE(page.held());
    serve(frame);
    std::vector<Json> served;
    for (const PageEvent& event : g_seen) served.push_back(event.payload);
    if (room_comes) {
      // The first got on with nothing of the page's on the way; 1 and 2 were
      // each replaced by a newer one.
      EXPECT_EQ(served, (std::vector<Json>{0, 3}));
      continue;
    }
    // Read again, but the newest still waits: none of them went on.
    EXPECT_TRUE(served.empty());
    EXPECT_EQ(frame.state().waiting_statuses->size(), 1u);
    budget->give_back(spent);
    serve(frame);
    for (const PageEvent& event : g_seen) served.push_back(event.payload);
    EXPECT_EQ(served, (std::vector<Json>{3}));
    EXPECT_EQ(frame.state().waiting_statuses->size(), 0u);
    ToldDrops told;
    told.add(frame.host_messages());
    EXPECT_EQ(told.total(), 3u);
  }
}

// An event refused for the way to the host is told, though its page sends
// nothing more and no event of the page is being served.
TEST_F(PageFrame, ARefusedEventIsToldThoughItsPageSendsNothingMore) {
  constexpr PageAdmission kPassedOn{.droppable = true};
  auto budget = std::make_shared<rt::ByteBudget>(1000);
  host.state().budget = budget;
  auto queue = std::make_shared<PageEventQueue>(host.ptr(), "p", "s1", false);
  EXPECT_TRUE(queue->push(recording_handler, "overlay:soundEffect", Json(0), kPassedOn));
  host.run([]() -> asio::awaitable<void> { co_return; }());
  ASSERT_EQ(g_seen.size(), 1u);  // still on its way: its handler's event keeps it
  budget->take(budget->limit());
  for (int i = 1; i <= 3; ++i) EXPECT_FALSE(queue->push(recording_handler, "overlay:soundEffect", Json(i), kPassedOn));
  host.run([]() -> asio::awaitable<void> { co_return; }());
  ToldDrops told;
  told.add(host.host_messages());
  EXPECT_EQ(told.named, (std::map<std::string, std::uint64_t>{{"s1", 3}}));
  EXPECT_EQ(queue->dropped(), 0u);
  budget->give_back(budget->limit());
}

// What gets past the spent budget because its page had nothing else on
// the way is bounded for every page together, by count and by bytes: many
// pages cannot carry a flood past the host outbox's bounds one event each.
// Past it their statuses wait, and go on in the order they began waiting
// once room comes; their other events are dropped, and told.
TEST_F(PageFrame, WhatPassesTheSpentBudgetIsBoundedForEveryPageTogether) {
  constexpr PageAdmission kSound{.droppable = true};
  constexpr PageAdmission kStatus{.droppable = true, .newest_wins = true};
  struct Case {
    const char* name;
    std::size_t pages;
    std::size_t payload;
    std::size_t passed;  // through the reserve
  };
  const std::size_t large = 100'000;
  const Case cases[] = {
      {"small events: the count bounds them", 600, 10, kPageWayEvents + kPageWayReserveEvents},
      {"large events: the bytes bound them", 100, large, 0},
  };
  for (const Case& c : cases) {
    for (const PageAdmission admission : {kSound, kStatus}) {
      SCOPED_TRACE(std::string(c.name) + (admission.newest_wins ? ", statuses" : ", sound effects"));
      g_seen.clear();
      HostFixture frame;
      frame.state().page_drops.every_ms = 1;
      auto budget = std::make_shared<rt::ByteBudget>(std::size_t{1} << 20);
      frame.state().budget = budget;
      budget->take(budget->limit());
      std::vector<std::shared_ptr<PageEventQueue>> queues;
      std::size_t passed = 0;
      for (std::size_t p = 0; p < c.pages; ++p) {
        queues.push_back(std::make_shared<PageEventQueue>(frame.ptr(), "p", "s" + std::to_string(p), false));
        passed += queues.back()->push(recording_handler, "e", Json(std::string(c.payload, 'x')), admission);
      }
      if (c.passed != 0) {
        EXPECT_EQ(passed, c.passed);
      } else {
        const std::size_t weight = budget->used() > budget->limit() ? (budget->used() - budget->limit()) / passed : 0;
        EXPECT_GT(weight, large);
        EXPECT_EQ(passed, kPageWayReserveBytes / weight);
      }
      EXPECT_EQ(frame.state().page_events_on_the_way->load(), passed);
      std::size_t waiting = 0;
      for (const auto& queue : queues) waiting += queue->waiting();
      EXPECT_EQ(waiting, admission.newest_wins ? c.pages - passed : 0);

      // Which pages' events reached their handler, in order. Once noted they
      // are written to the host: what their handlers made leaves the way.
      std::vector<std::string> served;
      const auto note_served = [&served] {
        for (const PageEvent& event : g_seen) served.push_back(event.socket_id);
        g_seen.clear();
      };
      // Served; the way's look may already let waiting statuses on as
      // the served ones give the reserve back, or not yet.
      frame.poll();
      budget->give_back(budget->limit());
      note_served();
      EXPECT_EQ(frame.state().page_events_on_the_way->load(), 0u);
      ToldDrops told;
      told.add(frame.host_messages());
      while (let_waiting_statuses_on(frame.state())) frame.poll();
      frame.poll();
      note_served();
      told.add(frame.host_messages());
      for (int spell = 0; spell < 50 && told.total() < c.pages - passed && !admission.newest_wins; ++spell) {
        frame.run([]() -> asio::awaitable<void> { co_return; }(), std::chrono::milliseconds(100));
        told.add(frame.host_messages());
      }
      note_served();
      if (!admission.newest_wins) {
        EXPECT_EQ(served.size(), passed);
        EXPECT_EQ(told.total(), c.pages - passed);
        continue;
      }
      EXPECT_EQ(told.total(), 0u);
      // Every page's status reached its handler once, the waiting ones in
      // the order they began to wait.
      ASSERT_EQ(served.size(), c.pages);
      std::vector<std::size_t> pages;
      for (const std::string& id : served) pages.push_back(std::stoul(id.substr(1)));
      std::vector<std::size_t> waited;
      std::copy_if(pages.begin(), pages.end(), std::back_inserter(waited), [passed](std::size_t p) { return p >= passed; });
      EXPECT_TRUE(std::is_sorted(waited.begin(), waited.end()));
      std::sort(pages.begin(), pages.end());
      EXPECT_TRUE(std::adjacent_find(pages.begin(), pages.end()) == pages.end()) << "a page's status was served twice";
      EXPECT_EQ(pages.back(), c.pages - 1);
    }
  }
}

// A large status that finds no room holds back no smaller one that began
// waiting after it: a quiet page's status is not kept behind a flood's.
TEST_F(PageFrame, AWaitingStatusWithRoomGoesOnPastALargerOneWithout) {
  constexpr PageAdmission kStatus{.droppable = true, .newest_wins = true};
  auto budget = std::make_shared<rt::ByteBudget>(std::size_t{1} << 20);
  host.state().budget = budget;
  budget->take(budget->limit() + kPageWayReserveBytes);  // the way and its reserve spent
  auto flooding = std::make_shared<PageEventQueue>(host.ptr(), "p", "large", false);
  auto quiet = std::make_shared<PageEventQueue>(host.ptr(), "q", "small", false);
  EXPECT_FALSE(flooding->push(recording_handler, "overlay:status", Json(std::string(500'000, 'x')), kStatus));
  EXPECT_FALSE(quiet->push(recording_handler, "overlay:status", Json("small"), kStatus));
  budget->give_back(300'000);  // room for the small one only
  EXPECT_TRUE(let_waiting_statuses_on(host.state()));
  EXPECT_TRUE(flooding->waiting());
  EXPECT_FALSE(quiet->waiting());
  host.poll();
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].socket_id, "small");
  budget->give_back(budget->used());
}

// Past the bound of every queue together, a page's newer status still takes
// the place of its older one wherever that one is: in its queue, in its
// slot, or further on its way to the host (the newer then waits in the
// slot, within what the slots may hold past the bound). A page with no
// older status left loses the newer one, and the host is told.
TEST_F(PageFrame, PastTheBoundOfEveryQueueAPagesNewerStatusTakesTheOldersPlace) {
  constexpr PageAdmission kStatus{.droppable = true, .newest_wins = true};
  enum class Older { InItsQueue, InItsQueueAndSlot, InItsSlot, OnItsWay, ReachedTheHost, None };
  struct Case {
    const char* name;
    Older older;
    bool slots_full;           // the slots hold all they may past the bound
    std::vector<Json> served;  // what reached the handler, in order
    std::uint64_t told;        // the drops told
  };
  const Case cases[] = {
      {"the older waits in its queue", Older::InItsQueue, false, {1}, 1},
      // The slot's is the newer: it goes after the queued one.
      {"one older waits in its queue, a newer one in its slot", Older::InItsQueueAndSlot, false, {0, 1}, 1},
      {"the older waits in its slot", Older::InItsSlot, false, {1}, 1},
      // No heavier than the older, it takes no more room past the bound.
      {"the older waits in its slot, the slots full", Older::InItsSlot, true, {1}, 1},
      {"the older is on its way", Older::OnItsWay, false, {0, 1}, 0},
      {"the older is on its way, the slots full", Older::OnItsWay, true, {0}, 1},
      // Written, or in the writer's hands: the newer must still follow it.
      {"the older has reached the host", Older::ReachedTheHost, false, {0, 1}, 0},
      {"the older has reached the host, the slots full", Older::ReachedTheHost, true, {0}, 1},
      {"no older", Older::None, false, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_seen.clear();
    HostFixture frame;
    frame.state().page_drops.every_ms = 1;
    auto budget = std::make_shared<rt::ByteBudget>(std::size_t{4} << 20);
    frame.state().budget = budget;
    auto queue = std::make_shared<PageEventQueue>(frame.ptr(), "p", "s1", false);
    std::size_t spent = 0;  // of the budget, by the test
    std::vector<Json> served;
    const auto note_served = [&served] {
      for (const PageEvent& event : g_seen) served.push_back(event.payload);
      g_seen.clear();  // and with them their tokens: they have reached the host
    };

    switch (c.older) {
      case Older::InItsQueue:
        EXPECT_TRUE(queue->push(recording_handler, "overlay:status", Json(0), kStatus));
        break;
      case Older::InItsQueueAndSlot:
        EXPECT_TRUE(queue->push(recording_handler, "overlay:status", Json(0), kStatus));
        spent = budget->limit() + kPageWayReserveBytes;
        budget->take(spent);
        EXPECT_FALSE(queue->push(recording_handler, "overlay:status", Json(-1), kStatus));
        EXPECT_TRUE(queue->waiting());
        break;
      case Older::InItsSlot:
        spent = budget->limit() + kPageWayReserveBytes;
        budget->take(spent);
        EXPECT_FALSE(queue->push(recording_handler, "overlay:status", Json(0), kStatus));
        EXPECT_TRUE(queue->waiting());
        break;
      case Older::OnItsWay:
        EXPECT_TRUE(queue->push(recording_handler, "overlay:status", Json(0), kStatus));
        frame.poll();
        ASSERT_EQ(g_seen.size(), 1u) << "served, its token still held";
        break;
      case Older::ReachedTheHost:
        EXPECT_TRUE(queue->push(recording_handler, "overlay:status", Json(0), kStatus));
        frame.poll();
        note_served();
        break;
      case Older::None:
        break;
    }
    if (c.slots_full) frame.state().page_statuses_past_bound += kPageStatusesPastBound;
    // Every other page's queue holds all they may together, and the slots
    // past it a byte more.
    const std::size_t others = kPageEventsBytes + 1 - frame.state().page_event_bytes.load();
    frame.state().page_event_bytes += others;
    const bool queued = queue->push(recording_handler, "overlay:status", Json(1), kStatus);
    EXPECT_EQ(queued, c.older == Older::InItsQueue);
    EXPECT_LE(frame.state().page_statuses_past_bound.load(), kPageStatusesPastBound);

    frame.poll();
    note_served();
    budget->give_back(spent);
    while (let_waiting_statuses_on(frame.state())) frame.poll();
    frame.poll();
    note_served();
    EXPECT_EQ(served, c.served);
    EXPECT_FALSE(queue->waiting());
    ToldDrops told;
    for (int spell = 0; spell < 20 && told.total() < c.told; ++spell) {
      frame.run([]() -> asio::awaitable<void> { co_return; }(), std::chrono::milliseconds(50));
      told.add(frame.host_messages());
    }
    EXPECT_EQ(told.total(), c.told);

    frame.state().page_event_bytes -= others;
    if (c.slots_full) frame.state().page_statuses_past_bound -= kPageStatusesPastBound;
    EXPECT_EQ(frame.state().page_event_bytes.load(), 0u);
    EXPECT_EQ(frame.state().page_statuses_past_bound.load(), 0u);
  }
}

// What waits to be written to the pages, as the test sets it; counts the looks.
class PagesOutIo final : public ForwardingPageIo {
 public:
  using ForwardingPageIo::ForwardingPageIo;
  asio::awaitable<std::size_t> pages_out(WaitSite) override {
    ++looks;
    co_return bytes;
  }
  std::size_t bytes = 0;
  std::size_t looks = 0;
};

// While more waits to be written to the pages than the hold, what is only
// passed on waits before its handler relays it, and its page's later
// events behind it; a game's event does not. With no room coming it goes
// on after the last look all the same.
TEST_F(PageFrame, WhatIsPassedOnWaitsWhileThePagesWayOutIsFull) {
  std::shared_ptr<PagesOutIo> io;
  HostFixture fixture(kT0, 1024, [&](std::shared_ptr<RecordingPageIo> inner) {
    return io = std::make_shared<PagesOutIo>(std::move(inner));
  });
  const auto serve = [&](std::chrono::milliseconds limit) {
    fixture.run([]() -> asio::awaitable<void> { co_return; }(), limit);
  };
  auto queue = std::make_shared<PageEventQueue>(fixture.ptr(), "p", "s1", false);
  const PageAdmission passed_on{.droppable = true};

  io->bytes = kPagesOutHoldBytes;  // at the hold, not past it
  ASSERT_TRUE(queue->push(recording_handler, "passed", Json(0), passed_on));
  serve(std::chrono::milliseconds(2000));
  EXPECT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(io->looks, 1u);

  io->bytes = kPagesOutHoldBytes + 1;
  ASSERT_TRUE(queue->push(recording_handler, "game", Json(1)));
  ASSERT_TRUE(queue->push(recording_handler, "passed", Json(2), passed_on));
  ASSERT_TRUE(queue->push(recording_handler, "game", Json(3)));
  // Fewer looks than the most fit in this time: the passed-on event waits.
  serve(kPageReadsLook * (kPageReadsMostLooks / 2));
  ASSERT_EQ(g_seen.size(), 2u) << "the game's event went, the passed-on one waits";
  EXPECT_EQ(g_seen.back().payload, Json(1));
  io->bytes = 0;
  serve(std::chrono::milliseconds(2000));
  ASSERT_EQ(g_seen.size(), 4u);
  EXPECT_EQ(g_seen[2].payload, Json(2));
  EXPECT_EQ(g_seen[3].payload, Json(3));

  // No room comes: after the most looks it goes all the same.
  io->bytes = kPagesOutHoldBytes + 1;
  io->looks = 0;
  ASSERT_TRUE(queue->push(recording_handler, "passed", Json(4), passed_on));
  serve(std::chrono::milliseconds(5000));
  ASSERT_EQ(g_seen.size(), 5u);
  EXPECT_EQ(io->looks, kPageReadsMostLooks);
}

TEST(PageEventPayload, FirstArgumentUnlessBinary) {
  EXPECT_EQ(page_event_payload(Json::array()), Json(nullptr));
  EXPECT_EQ(page_event_payload(Json::parse(R"([{"a":1},2])")), Json::parse(R"({"a":1})"));
  EXPECT_EQ(page_event_payload(Json::parse("[null]")), Json(nullptr));
  Json nested = Json::array();
  nested.push_back(Json{{"data", Json::array({1, sio::binary_value("\x01\x02")})}});
  EXPECT_EQ(page_event_payload(nested), std::nullopt);
  // Binary data in a later argument does not matter: only the first is read.
  Json later = Json::array({Json("ok"), sio::binary_value("x")});
  EXPECT_EQ(page_event_payload(later), Json("ok"));
}

}  // namespace
}  // namespace cv::overlay::game::test
