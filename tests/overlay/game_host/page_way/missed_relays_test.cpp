// The relayed events pages missed for not reading: counted by page socket
// from the net strand's side, handed to the game strand a batch at a time,
// and told to the host under the tally's pace, every miss once.
#include "overlay/game_host/page_way/missed_relays.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../host_fixture.h"
#include "told_drops.h"

namespace cv::overlay::game::test {
namespace {

TEST(MissedRelays, EveryMissIsToldOnceNamingItsPageSocket) {
  HostFixture host;
  auto missed = std::make_shared<MissedRelays>();
  missed->add("early");  // before the state is there: waits for the next miss
  missed->attach(host.ptr());
  const auto start = std::chrono::steady_clock::now();
  // From two threads, as the net strand's turns may run on either.
  std::vector<std::thread> threads;
  for (const char* id : {"a", "b"}) {
    threads.emplace_back([&missed, id] {
      for (int i = 0; i < 1000; ++i) missed->add(id);
    });
  }
  for (auto& t : threads) t.join();

  ToldDrops told{kRelayWhy};
  for (int spell = 0; spell < 50 && told.total() < 2001; ++spell) {
    host.run([]() -> asio::awaitable<void> { co_return; }(), std::chrono::milliseconds(100));
    told.add(host.host_messages());
    if (spell == 2) missed->add("late");  // while a line waits for its turn
  }
  for (int spell = 0; spell < 30 && told.total() < 2002; ++spell) {
    host.run([]() -> asio::awaitable<void> { co_return; }(), std::chrono::milliseconds(100));
    told.add(host.host_messages());
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(told.named, (std::map<std::string, std::uint64_t>{{"early", 1}, {"a", 1000}, {"b", 1000}, {"late", 1}}));
  EXPECT_LE(told.lines, static_cast<std::size_t>(seconds.count()) + 1) << seconds.count() << " s";
  EXPECT_TRUE(missed->take().empty());
  EXPECT_EQ(host.state().tasks.size(), 0u);
}

}  // namespace
}  // namespace cv::overlay::game::test
