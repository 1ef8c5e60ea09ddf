// The page-event frame: a socket's events are served one at a time in the
// order they came, a full queue (by count or bytes) drops the excess, a failing handler does
// not stop the later events, and only JSON arguments reach a handler.
#include "overlay/game_host/page_frame.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <map>
#include <regex>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../socketio/fake_transport.h"
#include "host_fixture.h"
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

// Each drop line's socket and count, as the host got them.
std::vector<std::pair<std::string, std::uint64_t>> drop_lines(std::vector<SidecarMessage> messages) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (const SidecarMessage& m : messages) {
    const auto* log = std::get_if<report::Log>(&m);
    if (!log) continue;
    const std::string prefix = "overlay: page socket ";
    const std::string middle = " sent events faster than they were served; ";
    const auto at = log->message.find(middle);
    if (log->message.rfind(prefix, 0) != 0 || at == std::string::npos) continue;
    EXPECT_EQ(log->level, "warn");
    out.emplace_back(log->message.substr(prefix.size(), at - prefix.size()),
                     std::stoull(log->message.substr(at + middle.size())));
  }
  return out;
}

// The lines that tell of sockets the tally had no room to name: how many
// sockets, and their count.
std::vector<std::pair<std::uint64_t, std::uint64_t>> unnamed_drop_lines(const std::vector<SidecarMessage>& messages) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  const std::regex line(R"(overlay: (\d+) more page socket\(s\) sent events faster than they were served; (\d+) dropped)");
  for (const SidecarMessage& m : messages) {
    const auto* log = std::get_if<report::Log>(&m);
    std::smatch match;
    if (!log || !std::regex_match(log->message, match, line)) continue;
    EXPECT_EQ(log->level, "warn");
    out.emplace_back(std::stoull(match[1]), std::stoull(match[2]));
  }
  return out;
}

TEST_F(PageFrame, DropsAreToldToTheHostAtMostOnceASecond) {
  const auto start = std::chrono::steady_clock::now();
  constexpr int kRounds = 4;
  constexpr int kSent = 200;
  std::vector<std::shared_ptr<PageEventQueue>> queues;
  for (const char* id : {"a", "b"}) queues.push_back(std::make_shared<PageEventQueue>(host.ptr(), "p", id, false));
  std::vector<std::pair<std::string, std::uint64_t>> told;
  for (int round = 0; round < kRounds; ++round) {
    for (auto& queue : queues) {
      for (int i = 0; i < kSent; ++i) queue->push(recording_handler, "overlay:status", Json(i));
    }
    host.poll();
    for (auto& line : drop_lines(host.host_messages())) told.push_back(line);
  }
  const std::uint64_t per_socket = kRounds * (kSent - kPageQueueCapacity);
  // The counts that waited for their turn are told too.
  std::map<std::string, std::uint64_t> by_socket;
  for (int spell = 0; spell < 50 && (by_socket["a"] < per_socket || by_socket["b"] < per_socket); ++spell) {
    host.run([]() -> asio::awaitable<void> { co_return; }(), std::chrono::milliseconds(200));
    for (auto& line : drop_lines(host.host_messages())) told.push_back(line);
    by_socket.clear();
    for (const auto& [socket, count] : told) by_socket[socket] += count;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(by_socket, (std::map<std::string, std::uint64_t>{{"a", per_socket}, {"b", per_socket}}));
  EXPECT_LE(told.size(), static_cast<std::size_t>(seconds.count()) + 1) << seconds.count() << " s";
}

// Many slow sockets: their drops wait with one task, not one timer each,
// and come out one line per socket with its whole count, the first at once.
// With fewer places than sockets, the oldest sockets' counts come out
// together in a line that names none, and every drop is still told.
TEST_F(PageFrame, ManySocketsDropsAreToldByOneTaskOneLineEach) {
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
    auto messages = host.host_messages();
    EXPECT_EQ(drop_lines(messages).size() + unnamed_drop_lines(messages).size(), 1u);

    host.state().page_drops.every_ms = 1;
    std::uint64_t told = 0;
    for (int spell = 0; spell < 100 && told < total; ++spell) {
      host.run([]() -> asio::awaitable<void> { co_return; }(), std::chrono::milliseconds(100));
      for (auto& m : host.host_messages()) messages.push_back(std::move(m));
      told = 0;
      for (const auto& [socket, count] : drop_lines(messages)) told += count;
      for (const auto& [sockets, count] : unnamed_drop_lines(messages)) told += count;
    }
    std::map<std::string, std::uint64_t> named;
    for (const auto& [socket, count] : drop_lines(messages)) {
      EXPECT_EQ(named.count(socket), 0u) << socket << " told twice";
      named[socket] = count;
      EXPECT_EQ(count, expected[socket]) << socket;
    }
    std::uint64_t unnamed_sockets = 0;
    for (const auto& [sockets, count] : unnamed_drop_lines(messages)) unnamed_sockets += sockets;
    EXPECT_EQ(told, total);
    EXPECT_EQ(named.size() + unnamed_sockets, static_cast<std::size_t>(kSockets));
    if (places >= kSockets) EXPECT_EQ(named, expected);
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
// replacing the one that waited before, and goes on once the page is read
// again, whether room came or reading went on all the same.
TEST_F(PageFrame, TheNewestStatusDroppedGoesOnOnceThePageIsReadAgain) {
  constexpr PageRoute kRoutes[] = {
      {"overlay:status", recording_handler, PageAdmission{.droppable = true, .newest_wins = true}}};
  for (const bool room_comes : {true, false}) {
    SCOPED_TRACE(room_comes ? "room comes" : "reading goes on all the same");
    g_seen.clear();
    HostFixture frame;
    auto budget = std::make_shared<rt::ByteBudget>(std::size_t{4} << 20);
    frame.state().budget = budget;
    SocketPage page(frame, kRoutes);
    budget->take(budget->limit());
    for (int seq = 0; seq < 4; ++seq) page.send("overlay:status", std::to_string(seq));
    EXPECT_TRUE(page.held());
    frame.run([]() -> asio::awaitable<void> { co_return; }());
    if (room_comes) {
      budget->give_back(budget->limit());
      page.looks(1);
    } else {
      page.looks(kPageReadsMostLooks + 1);
    }
    EXPECT_FALSE(page.held());
    frame.run([]() -> asio::awaitable<void> { co_return; }());
    std::vector<Json> served;
    for (const PageEvent& event : g_seen) served.push_back(event.payload);
    // The first got on with nothing of the page's on the way; 1 and 2 were
    // each replaced by a newer one.
    EXPECT_EQ(served, (std::vector<Json>{0, 3}));
    if (!room_comes) budget->give_back(budget->limit());
  }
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
