// Select: sources served in turn, closes reported after what was queued,
// nothing lost when senders on other threads race the waiting task.
#include "runtime/select.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <string>
#include <thread>
#include <vector>

#include "runtime/channel.h"
#include "runtime/task.h"

namespace cv::rt {
namespace {

// What an item was, as text: "a0" for a value, "closed 1" for a close.
template <typename Item>
std::string describe(const Item& item) {
  // The item is a variant of the sources' value types and SourceClosed. Whatever is not a close is
  // returned as it is, so this only compiles for values that convert to std::string.
  return std::visit([](const auto& v) -> std::string {
    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, SourceClosed>) {
      return "closed " + std::to_string(v.source);
    } else {
      return v;
    }
  }, item);
}

TEST(Select, ServesBusySourcesInTurnAndReportsClosesAfterTheirValues) {
  // Select throws unless its sources share one Wake, so all three channels are made with the same
  // one.
  auto wake = std::make_shared<Wake>();
  auto a = make_channel<std::string>(8, wake);
  auto b = make_channel<std::string>(8, wake);
  auto c = make_channel<std::string>(8, wake);
  for (const char* v : {"a0", "a1", "a2", "a3", "a4"}) a.tx.try_send(v);
  for (const char* v : {"b0", "b1"}) b.tx.try_send(v);
  // The senders go while values are still queued, so each close has to wait behind its own
  // source's values.
  a.tx.reset();
  b.tx.reset();

  boost::asio::io_context io;
  std::vector<std::string> got;
  Select inputs(std::move(a.rx), std::move(b.rx), std::move(c.rx));
  // A look that does not wait takes its turn like any other.
  auto first = inputs.try_recv();
  ASSERT_TRUE(first);
  got.push_back(describe(*first));
  auto reader = [](auto& inputs, std::vector<std::string>& got, Sender<std::string>& c_tx) -> asio::awaitable<void> {
    while (auto item = co_await inputs.recv()) {
      got.push_back(describe(*item));
      // Only the idle source is left: let it go too.
      if (got.back() == "closed 0") c_tx.reset();
    }
    got.push_back("end");
  };
  boost::asio::co_spawn(io, reader(inputs, got, c.tx), boost::asio::detached);
  io.run();
  // The turn goes a, b, c. The idle c is passed over, and b, empty after "b1", reports its close
  // on its next turn, between "a2" and "a3". Then only a has anything left.
  EXPECT_EQ(got, (std::vector<std::string>{"a0", "b0", "a1", "b1", "a2", "closed 1", "a3", "a4", "closed 0",
                                           "closed 2", "end"}));
}

TEST(Select, LooksFirstAtTheSourceItIsToldAndThenGoesOnInTurn) {
  auto wake = std::make_shared<Wake>();
  auto a = make_channel<std::string>(8, wake);
  auto b = make_channel<std::string>(8, wake);
  for (const char* v : {"a0", "a1", "a2"}) a.tx.try_send(v);
  b.tx.try_send("b0");
  Select inputs(std::move(a.rx), std::move(b.rx));
  std::vector<std::string> got;
  // The first 1 finds "b0". The second finds source 1 empty but still open, so the look goes on to
  // source 0 and takes "a0". 0 takes "a1", and 3 % 2 = 1 again falls through to "a2".
  for (std::size_t first : {1, 1, 0, 3}) {  // 3 wraps to source 1
    inputs.look_first_at(first);
    auto item = inputs.try_recv();
    ASSERT_TRUE(item);
    got.push_back(describe(*item));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"b0", "a0", "a1", "a2"}));
}

TEST(Select, LosesNothingWhenSendersOnOtherThreadsRaceItsWaits) {
  constexpr int kPerSource = 5000;
  auto wake = std::make_shared<Wake>();
  // Room for four values against 5000 sent makes both sides wait over and over, which is where a
  // wake-up could be lost.
  auto a = make_channel<std::string>(4, wake);
  auto b = make_channel<std::string>(4, wake);
  boost::asio::io_context io{2};
  std::vector<std::string> got;
  // The lambda captures nothing: the closure is gone after this statement, while parameters live
  // on in the coroutine's frame.
  spawn(io.get_executor(), [](Select<Receiver<std::string>, Receiver<std::string>> inputs,
                              std::vector<std::string>& got) -> asio::awaitable<void> {
    while (auto item = co_await inputs.recv()) got.push_back(describe(*item));
  }(Select(std::move(a.rx), std::move(b.rx)), got));
  // Each sender is moved into its task, so the source closes when that task ends. Without that the
  // reader's loop would not end.
  for (auto* tx : {&a.tx, &b.tx}) {
    spawn(io.get_executor(), [](Sender<std::string> tx, std::string name) -> asio::awaitable<void> {
      for (int i = 0; i < kPerSource; ++i) co_await tx.send(name + std::to_string(i));
    }(std::move(*tx), tx == &a.tx ? "a" : "b"));
  }
  std::thread other([&io] { io.run(); });
  io.run();
  other.join();

  // 2 * 5000 values and one close for each source: 10002 items.
  ASSERT_EQ(got.size(), 2u * kPerSource + 2);
  // Each source's values in its own order, each close after its last value.
  for (const std::string name : {"a", "b"}) {
    int next = 0;
    const std::string closed = "closed " + std::string(name == "a" ? "0" : "1");
    for (const auto& item : got) {
      if (item == closed) {
        EXPECT_EQ(next, kPerSource) << name;
        // From here a further value or a second close of this source fails its check, and the
        // check after the loop knows that the close came.
        next = -1;
      } else if (item.starts_with(name)) {
        EXPECT_EQ(item, name + std::to_string(next)) << name;
        ++next;
      }
    }
    EXPECT_EQ(next, -1) << name << " never closed";
  }
}

TEST(Select, SourcesMustShareOneWake) {
  auto a = make_channel<int>(1);
  auto b = make_channel<int>(1);
  EXPECT_THROW((Select(std::move(a.rx), std::move(b.rx))), std::invalid_argument);
  // A receiver without a channel has no Wake to share, so it is refused even as the only source.
  Receiver<int> gone;
  EXPECT_THROW(Select{std::move(gone)}, std::invalid_argument);
}

}  // namespace
}  // namespace cv::rt
