// When the service stops waiting for the host's output: at once on an
// interrupt; after the end of input or the shutdown command, only once the
// host has left a write waiting the whole drain bound. The bounds here are
// 0 (passed as soon as it starts) or an hour (never passed in a test), so no
// case depends on how fast the machine runs.
#include "app/host_ending.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>

namespace cv {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(HostEnding, GivesUpOnlyOnAnInterruptOrAWriteLeftWaitingTheBoundAfterTheEnd) {
  struct Case {
    const char* name;
    HostEnding::Clock::duration bound;
    bool interrupt, drain, writing, wrote_before;
    bool stalled, given_up, quiet;
  };
  const Case cases[] = {
      {"nothing", 0s, false, false, false, false, false, false, true},
      {"a write waits, no end", 0s, false, false, true, false, false, false, false},
      {"the end, no write waits", 0s, false, true, false, true, false, false, true},
      {"the end, a write waits the bound", 0s, false, true, true, false, true, true, false},
      {"the end, a write waits less than the bound", 1h, false, true, true, false, false, false, false},
      {"the end, a write came within the bound", 1h, false, true, false, true, false, false, false},
      {"an interrupt", 1h, true, false, false, false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostEnding ending(c.bound);
    if (c.wrote_before) {
      ending.write_started();
      ending.write_ended();
    }
    if (c.writing) ending.write_started();
    if (c.drain) ending.begin_drain();
    if (c.interrupt) ending.interrupt();
    EXPECT_EQ(ending.host_stalled(), c.stalled);
    EXPECT_EQ(ending.given_up(), c.given_up);
    if (!c.interrupt) EXPECT_EQ(ending.writer_quiet(), c.quiet);
  }
}

asio::awaitable<void> note_when_given_up(HostEnding& ending, bool& given_up) {
  co_await ending.wait();
  given_up = true;
}

asio::awaitable<void> note_when_stalled(HostEnding& ending, bool& stalled) {
  co_await ending.wait_stalled();
  stalled = true;
}

// The waits end as their condition comes about, whichever comes first: the
// interrupt ends only wait(); a write the host leaves waiting ends both.
TEST(HostEnding, WaitsEndWhenTheirConditionComes) {
  for (const bool interrupt : {true, false}) {
    SCOPED_TRACE(interrupt ? "an interrupt" : "a write left waiting after the end");
    HostEnding ending(0s);
    asio::io_context io;  // gone before `ending`, with any wait left on it
    auto settle = [&io] {
      for (int i = 0; i < 4; ++i) {
        io.restart();
        io.poll();
      }
    };
    bool given_up = false;
    bool stalled = false;
    asio::co_spawn(io, note_when_given_up(ending, given_up), asio::detached);
    asio::co_spawn(io, note_when_stalled(ending, stalled), asio::detached);
    settle();
    EXPECT_FALSE(given_up);
    EXPECT_FALSE(stalled);
    if (interrupt) {
      ending.interrupt();
      settle();
      EXPECT_TRUE(given_up);
      EXPECT_FALSE(stalled);
      // The stall watcher still ends once the host stalls after the end.
      ending.begin_drain();
      ending.write_started();
    } else {
      ending.begin_drain();
      settle();
      EXPECT_FALSE(given_up) << "no write waits";
      ending.write_started();
    }
    // A look comes within a few tens of milliseconds.
    for (auto until = std::chrono::steady_clock::now() + 10s; !stalled && std::chrono::steady_clock::now() < until;) {
      io.restart();
      io.run_one_for(100ms);
    }
    EXPECT_TRUE(stalled) << "wait_stalled() still waiting 10 s after the write began";
    EXPECT_TRUE(given_up);
  }
}

}  // namespace
}  // namespace cv
