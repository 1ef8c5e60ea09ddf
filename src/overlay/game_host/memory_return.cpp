#include "overlay/game_host/memory_return.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <malloc.h>

#include <cstddef>

#include "overlay/game_host/state.h"
#include "runtime/blocking.h"

namespace cv::overlay::game {

namespace asio = boost::asio;

namespace {

// Less than this freed during a look is quiet: a heartbeat or a log line
// is no traffic.
constexpr std::size_t kQuietBytes = 64 * 1024;

void trim_on_the_pool() {
  rt::post_blocking([] { ::malloc_trim(0); });
}

asio::awaitable<void> return_memory_when_idle(StatePtr state) {
  rt::ByteBudget& budget = *state->budget;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    // The wake may be left set from a mark passed while the last wait ran.
    while (budget.freed() < budget.return_after()) co_await budget.freed_wake()->wait(asio::use_awaitable);
    // Idle: next to nothing moved for a whole look, whether all has gone
    // out or a host that does not read holds what waits for it. A moment
    // with nothing queued is no idleness: steady traffic has many, and a
    // trim then only slows it down for what it soon takes again.
    for (std::size_t seen = budget.freed();;) {
      timer.expires_after(state->memory.idle_check);
      co_await timer.async_wait(asio::use_awaitable);
      const std::size_t now = budget.freed();
      if (now - seen < kQuietBytes) break;
      seen = now;
    }
    budget.take_freed();
    if (state->memory.give_back) {
      state->memory.give_back();
    } else {
      trim_on_the_pool();
    }
  }
}

}  // namespace

void start_memory_return(const StatePtr& state) { state->tasks.spawn(return_memory_when_idle(state)); }


}  // namespace cv::overlay::game
