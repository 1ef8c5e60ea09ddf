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
  asio::steady_timer timer(co_await asio::this_coro::executor);
  do {
    timer.expires_after(state->memory.idle_check);
    co_await timer.async_wait(asio::use_awaitable);
  } while (!overlay_idle(*state));
  state->memory.passed = 0;
  state->memory.watching = false;
  if (state->memory.give_back) {
    state->memory.give_back();
  } else {
    trim_on_the_pool();
  }
}

}  // namespace

bool overlay_idle(const OverlayServerState& state) {
  return state.page_event_bytes.load() == 0 && state.host_outbox.empty() && state.host_tx.size() == 0;
}

void note_queued_bytes(OverlayServerState& state, std::size_t bytes) {
  MemoryReturn& memory = state.memory;
  memory.passed += bytes;
  if (memory.passed < kReturnMemoryAfterBytes || memory.watching) return;
  // A closed task group (shutdown) starts nothing, and nothing is watched again.
  memory.watching = true;
  state.tasks.spawn(return_memory_when_idle(state.shared_from_this()));
}

}  // namespace cv::overlay::game
