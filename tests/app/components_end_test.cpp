// The last wait of the core's shutdown: the core lets go of its link to the
// overlay server's events (which holds a sender of the host's output) once
// the server has ended, so the writer ends with the server instead of at
// the drain bound, and never before the server ended.
#include "app/components_end.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <optional>

namespace cv {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Runs what is ready, never a timer that is still to come.
void run_ready_components(asio::io_context& io) {
  for (int i = 0; i < 8; ++i) {
    io.restart();
    io.poll();
  }
}

// The writer of the host's output, as far as the core sees it: done once
// every sender has gone.
asio::awaitable<void> write_until_senders_gone(rt::Receiver<SidecarMessage> out, std::shared_ptr<rt::Wake> done) {
  for (;;) {
    std::optional<SidecarMessage> message = co_await out.recv();
    if (!message) break;
  }
  done->notify();
}

TEST(ComponentsEnd, TheWriterEndsWithTheOverlayServerNotAtTheBound) {
  struct Case {
    const char* name;
    bool overlay;
    bool server_ends;
    std::chrono::hours bound;  // from now; 0: already over
  };
  const Case cases[] = {
      {"no overlay server", false, false, 1h},
      {"the server ends", true, true, 1h},
      {"the server never ends: the bound", true, false, 0h},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    auto out = rt::make_channel<SidecarMessage>(16);
    auto events = rt::make_channel<LiveEvent>(16);
    CoreState core;
    core.ex = io.get_executor();
    if (c.overlay) {
      core.overlay_events.emplace(std::move(events.tx), core.ex, out.tx, "overlay server");
      core.overlay_ended = std::make_shared<rt::Wake>();
    }
    out.tx.reset();  // the core's own sender went with the other components'
    auto done = std::make_shared<rt::Wake>();
    asio::co_spawn(io, write_until_senders_gone(std::move(out.rx), done), asio::detached);
    bool ended = false;
    auto end = [&]() -> asio::awaitable<void> {
      co_await await_components_end(core, *done, std::chrono::steady_clock::now() + c.bound);
      ended = true;
    };
    asio::co_spawn(io, end(), asio::detached);
    run_ready_components(io);
    if (c.overlay && c.bound > 0h) {
      // The server still runs: its events stay open, and the wait goes on.
      EXPECT_FALSE(ended);
      EXPECT_TRUE(core.overlay_events);
      if (c.server_ends) core.overlay_ended->notify();
      run_ready_components(io);
    }
    EXPECT_TRUE(ended);
    EXPECT_FALSE(core.overlay_events);
  }
}

// After the end of input or the shutdown line, the wait for the writer
// follows the host rather than the clock: it ends as soon as the host has
// left a write waiting the drain bound, and goes on past the deadline
// while a write is under way, ending only with the writer or once the
// writer has been quiet the bound. The bounds are 0 (passed at once) or an
// hour (never passed here).
TEST(ComponentsEnd, AfterTheEndTheWriterIsWaitedForAsLongAsTheHostTakesItsLines) {
  struct Case {
    const char* name;
    std::chrono::seconds bound;
    bool writing;
    std::chrono::hours deadline;  // from now; 0: passed
    bool writer_ends;             // once the wait has begun
    bool written;
  };
  const Case cases[] = {
      {"the host leaves a write waiting", std::chrono::seconds(0), true, 1h, false, false},
      {"the writer is quiet past the deadline", std::chrono::seconds(0), false, 0h, false, false},
      {"a slow host still takes a write past the deadline", std::chrono::seconds(3600), true, 0h, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    CoreState core;
    core.ex = io.get_executor();
    core.ending = std::make_shared<HostEnding>(c.bound);
    core.ending->begin_drain();
    if (c.writing) core.ending->write_started();
    auto done = std::make_shared<rt::Wake>();
    std::optional<bool> written;
    auto end = [](CoreState& core, rt::Wake& done, std::chrono::steady_clock::time_point deadline,
                  std::optional<bool>& written) -> asio::awaitable<void> {
      written = co_await await_components_end(core, done, deadline);
    };
    asio::co_spawn(io, end(core, *done, std::chrono::steady_clock::now() + c.deadline, written), asio::detached);
    run_ready_components(io);
    if (c.writer_ends) {
      // Still waiting for the write under way, deadline or not.
      for (int i = 0; i < 5; ++i) {
        io.restart();
        io.run_one_for(50ms);
      }
      EXPECT_FALSE(written);
      core.ending->write_ended();
      done->notify();
    }
    for (auto until = std::chrono::steady_clock::now() + 10s; !written && std::chrono::steady_clock::now() < until;) {
      io.restart();
      io.run_one_for(100ms);
    }
    ASSERT_TRUE(written) << "the wait did not end within 10 s";
    EXPECT_EQ(*written, c.written);
  }
}

}  // namespace
}  // namespace cv
