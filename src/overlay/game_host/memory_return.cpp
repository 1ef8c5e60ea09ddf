#include "overlay/game_host/memory_return.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <malloc.h>

#include "overlay/game_host/state.h"
#include "runtime/blocking.h"

namespace cv::overlay::game {

namespace asio = boost::asio;

namespace {

void trim_on_the_pool() {
  rt::post_blocking([] { ::malloc_trim(0); });
}

asio::awaitable<void> return_memory_when_idle(StatePtr state) {
  rt::ByteBudget& budget = *state->budget;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    // The wake may be left set from a mark passed while the last wait ran.
    while (budget.freed() < budget.return_after()) co_await budget.freed_wake()->wait(asio::use_awaitable);
    // Idle: nothing waits, or nothing moved for a whole look (a host that
    // does not read holds what waits for it, but frees nothing more).
    for (std::size_t seen = budget.freed();;) {
      timer.expires_after(state->memory.idle_check);
      co_await timer.async_wait(asio::use_awaitable);
      const std::size_t now = budget.freed();
      if (now == seen || overlay_idle(*state)) break;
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

bool overlay_idle(const OverlayServerState& state) {
  return state.page_event_bytes.load() == 0 && state.host_outbox.empty() && state.host_tx.size() == 0 &&
         state.budget->used() == 0;
}

}  // namespace cv::overlay::game
