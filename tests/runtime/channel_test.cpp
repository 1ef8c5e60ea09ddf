#include "runtime/channel.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "runtime/task.h"

namespace cv::rt {
namespace {

using namespace std::chrono_literals;

// Runs what is ready on `io` until nothing is.
void settle(asio::io_context& io) {
  io.restart();
  io.poll();
}

// Runs an io_context on two threads until every task is done.
class Runtime2 {
 public:
  ~Runtime2() { run(); }
  asio::any_io_executor ex() { return io_.get_executor(); }
  void run() {
    std::thread other([this] { io_.run(); });
    io_.run();
    other.join();
  }

 private:
  asio::io_context io_{2};
};

asio::awaitable<void> sleep_ms(int ms) {
  asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await t.async_wait(asio::use_awaitable);
}

constexpr auto kPatience = 10s;

// Looks at `done` every millisecond until it holds; false after kPatience.
// Callers name the lambda first: g++ 12 mishandles temporaries built inside
// a co_await expression.
template <typename Done>
asio::awaitable<bool> poll_until(Done done) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) co_return false;
    co_await sleep_ms(1);
  }
  co_return true;
}

// The same for a plain thread.
template <typename Done>
bool poll_until_blocking(Done done) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(Channel, ReceiverDrainsQueuedValuesBeforeSeeingClosed) {
  Runtime2 rt;
  std::vector<int> got;
  bool saw_end = false;
  {
    auto [tx, rx] = make_channel<int>(8);
    spawn(rt.ex(), [](Sender<int> tx) -> asio::awaitable<void> {
      for (int i = 0; i < 5; ++i) co_await tx.send(i);
    }(std::move(tx)));
    spawn(rt.ex(), [](Receiver<int> rx, std::vector<int>& got, bool& saw_end) -> asio::awaitable<void> {
      while (auto v = co_await rx.recv()) got.push_back(*v);
      saw_end = true;
    }(std::move(rx), got, saw_end));
    rt.run();
  }
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(saw_end);
}

TEST(Channel, SendWaitsForRoomAndKeepsOrderAcrossSenders) {
  Runtime2 rt;
  std::vector<int> got;
  auto [tx, rx] = make_channel<int>(1);
  std::atomic<int> sent{0};
  for (int s = 0; s < 3; ++s) {
    spawn(rt.ex(), [](Sender<int> tx, std::atomic<int>& sent, int s) -> asio::awaitable<void> {
      for (int i = 0; i < 50; ++i) {
        co_await tx.send(s * 100 + i);
        ++sent;
      }
    }(tx, sent, s));
  }
  tx.reset();
  spawn(rt.ex(), [](Receiver<int> rx, std::vector<int>& got) -> asio::awaitable<void> {
    // Draining starts once every sender waits for room behind a full queue.
    auto queued_up = [&rx] { return rx.waiting_senders() == 3; };
    const bool ok = co_await poll_until(queued_up);
    EXPECT_TRUE(ok);
    while (auto v = co_await rx.recv()) got.push_back(*v);
  }(std::move(rx), got));
  rt.run();
  EXPECT_EQ(sent.load(), 150);
  ASSERT_EQ(got.size(), 150u);
  // Each sender's values arrive in its own order.
  for (int s = 0; s < 3; ++s) {
    int last = -1;
    for (int v : got) {
      if (v / 100 != s) continue;
      EXPECT_GT(v, last);
      last = v;
    }
  }
}

// A wake-up never runs the receiver inside the sender: a task that sends a
// batch without waiting is done with it before the receiver looks, and the
// receiver then takes the whole batch in one go.
TEST(Channel, AReceiverOnTheSendersThreadTakesABatchInOneWakeUp) {
  asio::io_context io(1);
  auto [tx, rx] = make_channel<int>(16);
  std::vector<std::size_t> batches;
  spawn(io.get_executor(), [](Receiver<int> rx, std::vector<std::size_t>& batches) -> asio::awaitable<void> {
    while (auto first = co_await rx.recv()) {
      std::size_t n = 1;
      bool closed = false;
      while (rx.try_recv(closed)) ++n;
      batches.push_back(n);
    }
  }(std::move(rx), batches));
  spawn(io.get_executor(), [](Sender<int> tx) -> asio::awaitable<void> {
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < 5; ++i) co_await tx.send(i);
      co_await sleep_ms(5);
    }
  }(std::move(tx)));
  io.run();
  EXPECT_EQ(batches, (std::vector<std::size_t>{5, 5}));
}

TEST(Channel, TrySendNeverWaits) {
  auto [tx, rx] = make_channel<std::string>(2);
  EXPECT_EQ(tx.try_send("a"), TrySend::Sent);
  EXPECT_EQ(tx.try_send("b"), TrySend::Sent);
  EXPECT_EQ(tx.try_send("c"), TrySend::Full);
  bool closed = false;
  EXPECT_EQ(*rx.try_recv(closed), "a");
  EXPECT_EQ(tx.try_send("d"), TrySend::Sent);
  rx.close();
  EXPECT_EQ(tx.try_send("e"), TrySend::Closed);
}

// Past the byte bound the oldest values make room for the newest, which
// never waits for it; under it, the count bound alone holds, as without one.
TEST(Channel, AByteBoundDropsTheOldestAndCountsThem) {
  constexpr auto weigh = +[](const std::string& s) { return s.size(); };
  auto [tx, rx] = make_channel<std::string>(4, nullptr, ByteBound<std::string>{10, weigh});
  EXPECT_EQ(tx.try_send("aaaa"), TrySend::Sent);
  EXPECT_EQ(tx.try_send("bbbb"), TrySend::Sent);
  EXPECT_EQ(rx.take_dropped(), 0u);
  EXPECT_EQ(tx.try_send("cccc"), TrySend::Sent);  // 12 bytes: "aaaa" goes
  EXPECT_EQ(tx.try_send("d"), TrySend::Sent);
  EXPECT_EQ(tx.try_send("e"), TrySend::Sent);
  EXPECT_EQ(tx.try_send("f"), TrySend::Full);  // the count bound still holds
  bool closed = false;
  EXPECT_EQ(*rx.try_recv(closed), "bbbb");
  EXPECT_EQ(tx.try_send(std::string(30, 'z')), TrySend::Sent);  // alone past the bound, it stays
  EXPECT_EQ(rx.take_dropped(), 4u);
  EXPECT_EQ(rx.take_dropped(), 0u);
  EXPECT_EQ(*rx.try_recv(closed), std::string(30, 'z'));
  // Taken in one go, what was queued weighs nothing any more.
  for (const char* v : {"123", "456", "789"}) EXPECT_EQ(tx.try_send(v), TrySend::Sent);
  detail::RingQueue<std::string> all;
  rx.take_all(all, closed);
  EXPECT_EQ(all.size(), 3u);
  for (const char* v : {"1234", "5678"}) EXPECT_EQ(tx.try_send(v), TrySend::Sent);
  EXPECT_EQ(rx.take_dropped(), 0u);
}

// What the bound must keep stays in its place while the values around it go,
// the oldest first; each value dropped is counted under its kind.
TEST(Channel, AByteBoundKeepsWhatItMustAndCountsTheDropsByKind) {
  constexpr auto weigh = +[](const std::string& s) { return s.size(); };
  constexpr auto keep = +[](const std::string& s) { return s.starts_with('!'); };
  constexpr auto kind = +[](const std::string& s) -> std::string_view { return s.starts_with('a') ? "a" : "other"; };
  auto [tx, rx] = make_channel<std::string>(8, nullptr, ByteBound<std::string>{10, weigh, keep, kind});
  for (const char* v : {"aaa", "!1", "bbb", "!2", "aaaa"}) EXPECT_EQ(tx.try_send(v), TrySend::Sent);
  std::vector<DroppedKind> kinds;
  EXPECT_EQ(rx.take_dropped(&kinds), 2u);  // 14 bytes: "aaa", then "bbb"
  EXPECT_EQ(kinds, (std::vector<DroppedKind>{{"a", 1}, {"other", 1}}));
  // With only kept values before the newest, the bound lets nothing more go.
  EXPECT_EQ(tx.try_send(std::string(20, 'c')), TrySend::Sent);
  EXPECT_EQ(rx.take_dropped(&kinds), 1u);
  EXPECT_EQ(kinds, (std::vector<DroppedKind>{{"a", 1}}));
  EXPECT_EQ(rx.take_dropped(&kinds), 0u);
  EXPECT_TRUE(kinds.empty());
  bool closed = false;
  std::vector<std::string> left;
  while (auto v = rx.try_recv(closed)) left.push_back(*v);
  EXPECT_EQ(left, (std::vector<std::string>{"!1", "!2", std::string(20, 'c')}));
}

// A sender that gives up on the receiver learns what it never took, by
// kind: what is queued now (discarded), or what was queued when it went.
TEST(Channel, ASenderCountsWhatTheReceiverNeverTook) {
  constexpr auto weigh = +[](const std::string& s) { return s.size(); };
  constexpr auto kind = +[](const std::string& s) -> std::string_view { return s.starts_with('a') ? "a" : "other"; };
  for (const bool receiver_gone : {false, true}) {
    SCOPED_TRACE(receiver_gone ? "the receiver went" : "the receiver is there");
    auto [tx, rx] = make_channel<std::string>(8, nullptr, ByteBound<std::string>{100, weigh, nullptr, kind});
    for (const char* v : {"a1", "b1", "a2", "a3", "b2"}) EXPECT_EQ(tx.try_send(v), TrySend::Sent);
    bool closed = false;
    EXPECT_EQ(*rx.try_recv(closed), "a1");
    if (receiver_gone) rx.close();
    std::vector<DroppedKind> kinds;
    EXPECT_EQ(tx.take_unreceived(&kinds), 4u);
    EXPECT_EQ(kinds, (std::vector<DroppedKind>{{"other", 2}, {"a", 2}}));
    EXPECT_EQ(tx.take_unreceived(&kinds), 0u);
    EXPECT_TRUE(kinds.empty());
    EXPECT_EQ(rx.try_recv(closed), std::nullopt);
    // The byte bound's drops are a count of their own.
    EXPECT_EQ(tx.take_dropped(), 0u);
  }
}

TEST(Channel, KeepsOrderWhenTheQueueGrowsWhileWrappedAround) {
  auto [tx, rx] = make_channel<std::string>(100);
  bool closed = false;
  std::vector<std::string> got;
  int next = 0;
  for (int i = 0; i < 6; ++i) tx.try_send(std::to_string(next++));
  for (int i = 0; i < 4; ++i) got.push_back(*rx.try_recv(closed));
  for (int i = 0; i < 30; ++i) tx.try_send(std::to_string(next++));  // grows with its head mid-ring
  for (int i = 0; i < 5; ++i) got.push_back(*rx.try_recv(closed));
  for (int i = 0; i < 3; ++i) tx.try_send(std::to_string(next++));
  while (auto v = rx.try_recv(closed)) got.push_back(*v);
  ASSERT_EQ(got.size(), 39u);
  for (int i = 0; i < 39; ++i) EXPECT_EQ(got[i], std::to_string(i));
}

TEST(Channel, APlainThreadReceivesEverythingInOrderUntilClosed) {
  // Outlives the consumer: admitting a sender posts to the runtime, and
  // the consumer may still be in that post when the last sender ends.
  Runtime2 rt;
  auto [tx, rx] = make_channel<int>(4);
  std::vector<int> got;
  std::thread consumer([rx = std::move(rx), &got]() mutable {
    // Once both senders wait for room, taking the whole queue must admit
    // them in order.
    EXPECT_TRUE(poll_until_blocking([&rx] { return rx.waiting_senders() == 2; }));
    detail::RingQueue<int> batch;
    while (rx.recv_all_blocking(batch)) {
      while (!batch.empty()) got.push_back(batch.pop_front());
    }
  });
  for (int s = 0; s < 2; ++s) {
    spawn(rt.ex(), [](Sender<int> tx, int s) -> asio::awaitable<void> {
      for (int i = 0; i < 500; ++i) co_await tx.send(s * 1000 + i);
    }(tx, s));
  }
  tx.reset();
  rt.run();
  consumer.join();
  ASSERT_EQ(got.size(), 1000u);
  for (int s = 0; s < 2; ++s) {
    int last = -1;
    for (int v : got) {
      if (v / 1000 != s) continue;
      EXPECT_EQ(v, last == -1 ? s * 1000 : last + 1);
      last = v;
    }
  }
}

TEST(Channel, DroppingTheReceiverFailsWaitingAndLaterSends) {
  Runtime2 rt;
  auto [tx, rx] = make_channel<int>(1);
  std::vector<bool> results;
  spawn(rt.ex(), [](Sender<int> tx, std::vector<bool>& results) -> asio::awaitable<void> {
    results.push_back(co_await tx.send(1));
    results.push_back(co_await tx.send(2));  // waits: full
    results.push_back(co_await tx.send(3));
  }(std::move(tx), results));
  spawn(rt.ex(), [](Receiver<int> rx) -> asio::awaitable<void> {
    auto send_waits = [&rx] { return rx.waiting_senders() == 1; };
    const bool ok = co_await poll_until(send_waits);
    EXPECT_TRUE(ok);
    rx.close();
  }(std::move(rx)));
  rt.run();
  EXPECT_EQ(results, (std::vector<bool>{true, false, false}));
}

// A wait for room holds no value: it ends once a receive frees room that no
// waiting send claims, or once the receiver is gone; an abort ends it with
// nothing sent.
TEST(Channel, WaitRoomEndsOnFreeRoomOrAGoneReceiverAndHoldsNothing) {
  asio::io_context io;
  auto [tx, rx] = make_channel<int>(1);
  ASSERT_EQ(tx.try_send(1), TrySend::Sent);
  std::vector<bool> woke;
  auto wait_room = [](Sender<int> tx, std::vector<bool>& woke) -> asio::awaitable<void> {
    woke.push_back(co_await tx.wait_room());
  };
  spawn(io.get_executor(), [](Sender<int> tx) -> asio::awaitable<void> { co_await tx.send(2); }(tx));
  spawn(io.get_executor(), wait_room(tx, woke));
  settle(io);
  EXPECT_EQ(rx.waiting_senders(), 1u);
  bool closed = false;
  EXPECT_EQ(rx.try_recv(closed), 1);  // the waiting send takes the room
  settle(io);
  EXPECT_TRUE(woke.empty());
  EXPECT_EQ(rx.try_recv(closed), 2);
  settle(io);
  EXPECT_EQ(woke, std::vector<bool>{true});
  EXPECT_EQ(tx.try_send(3), TrySend::Sent);

  auto aborted = spawn(io.get_executor(), wait_room(tx, woke));
  settle(io);
  aborted.abort();
  settle(io);
  EXPECT_TRUE(aborted.finished());
  EXPECT_EQ(woke.size(), 1u);
  EXPECT_EQ(rx.size(), 1u);

  spawn(io.get_executor(), wait_room(tx, woke));
  settle(io);
  rx.close();
  settle(io);
  EXPECT_EQ(woke, (std::vector<bool>{true, false}));
}

// A receiver that closes taking what was queued gets every value a sender
// was told went in; the later ones find the channel closed.
TEST(Channel, CloseTakingHandsOverWhatWasQueued) {
  auto [tx, rx] = make_channel<int>(4);
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(tx.try_send(i), TrySend::Sent);
  bool closed = false;
  EXPECT_EQ(rx.try_recv(closed), 1);
  EXPECT_EQ(rx.close_taking(), (std::vector<int>{2, 3}));
  EXPECT_EQ(tx.try_send(4), TrySend::Closed);
  EXPECT_EQ(tx.take_unreceived(), 0u);
}

// One who is neither sender nor receiver can close the channel for all:
// the waiting send and every later one fail, what was queued is dropped,
// and it learns how much that lost; it never holds the channel open, so
// the receiver still sees the senders go.
TEST(Channel, ACloserEndsEveryWaitAndCountsWhatWasLost) {
  asio::io_context io;
  auto [tx, rx] = make_channel<int>(2);
  const ChannelCloser<int> closer = tx.closer();
  ASSERT_EQ(tx.try_send(1), TrySend::Sent);
  ASSERT_EQ(tx.try_send(2), TrySend::Sent);
  std::vector<bool> sent;
  spawn(io.get_executor(), [](Sender<int> tx, std::vector<bool>& sent) -> asio::awaitable<void> {
    sent.push_back(co_await tx.send(3));  // waits: full
    sent.push_back(co_await tx.send(4));
  }(tx, sent));
  settle(io);
  ASSERT_EQ(rx.waiting_senders(), 1u);
  EXPECT_EQ(closer.close(), 3u);  // two queued, one waiting
  settle(io);
  EXPECT_EQ(sent, (std::vector<bool>{false, false}));
  EXPECT_EQ(tx.try_send(5), TrySend::Closed);
  EXPECT_EQ(closer.refused(), 2u);  // the send after the close and the try
  EXPECT_EQ(closer.close(), 0u);
  bool closed = false;
  EXPECT_EQ(rx.try_recv(closed), std::nullopt);
  EXPECT_FALSE(closed);
  tx.reset();
  EXPECT_EQ(rx.try_recv(closed), std::nullopt);
  EXPECT_TRUE(closed);
}

TEST(Task, AbortEndsTheTaskAtItsNextWait) {
  Runtime2 rt;
  auto full = make_channel<int>(1);
  auto empty = make_channel<int>(1);
  std::atomic<int> reached{0};
  // Blocked on a full channel, on an empty one, and on a long timer. Each
  // task counts itself just before its wait: the wait begins before its
  // strand runs anything else, so an abort posted after the count finds it.
  std::atomic<int> waiting{0};
  using Count = std::atomic<int>;
  auto sender = spawn(rt.ex(), [](Sender<int> tx, Count& waiting, Count& reached) -> asio::awaitable<void> {
    co_await tx.send(1);
    ++waiting;
    co_await tx.send(2);
    ++reached;
  }(full.tx, waiting, reached));
  auto receiver = spawn(rt.ex(), [](Receiver<int> rx, Count& waiting, Count& reached) -> asio::awaitable<void> {
    ++waiting;
    co_await rx.recv();
    ++reached;
  }(std::move(empty.rx), waiting, reached));
  auto sleeper = spawn(rt.ex(), [](Count& waiting, Count& reached) -> asio::awaitable<void> {
    ++waiting;
    co_await sleep_ms(60000);
    ++reached;
  }(waiting, reached));
  spawn(rt.ex(), [](TaskHandle a, TaskHandle b, TaskHandle c, Count& waiting) -> asio::awaitable<void> {
    auto all_waiting = [&waiting] { return waiting == 3; };
    const bool ok = co_await poll_until(all_waiting);
    EXPECT_TRUE(ok);
    a.abort();
    b.abort();
    c.abort();
  }(sender, receiver, sleeper, waiting));
  rt.run();
  EXPECT_TRUE(sender.finished());
  EXPECT_TRUE(receiver.finished());
  EXPECT_TRUE(sleeper.finished());
  EXPECT_EQ(reached.load(), 0);
  // The aborted send dropped its value; the queued one is still there.
  bool closed;
  EXPECT_EQ(*full.rx.try_recv(closed), 1);
  EXPECT_FALSE(full.rx.try_recv(closed).has_value());
}

}  // namespace
}  // namespace cv::rt
