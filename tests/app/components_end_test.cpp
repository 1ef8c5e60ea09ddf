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

}  // namespace
}  // namespace cv
