#include "overlay/game_host/page_way/host_send.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "overlay/game_host/state.h"

namespace cv::overlay::game {

namespace asio = boost::asio;

namespace {

constexpr std::chrono::milliseconds kHostDrainLimit{2000};

std::string dropped_line(const HostOutbox::Dropped& dropped) {
  const std::string_view why = dropped.host_read ? kHostReadsSlower : std::string_view("the host was not reading");
  return "overlay: " + std::string(why) + "; dropped " + std::to_string(dropped.total()) +
         " message(s) meant for it (" + std::to_string(dropped.superseded) + " superseded by newer state, " +
         std::to_string(dropped.oldest) + " oldest)";
}

void note_outbox_room(OverlayServerState& state) {
  const HostOutbox& box = state.host_outbox;
  state.host_outbox_has_room.store(box.has_room(), std::memory_order_relaxed);
  const std::size_t most = box.limits().count;
  state.host_outbox_room.store(box.size() < most ? most - box.size() : 0, std::memory_order_relaxed);
}

void wake_kept_waiters(OverlayServerState& state) {
  std::vector<std::shared_ptr<rt::Wake>> waiters;
  waiters.swap(state.kept_waiters);
  for (const auto& wake : waiters) wake->notify();
}

// Moves the outbox into the host channel, one waiting send at a time, until
// it is empty. What was dropped is reported as soon as there is room.
asio::awaitable<void> pump_host_outbox(StatePtr state) {
  HostOutbox& box = state->host_outbox;
  for (;;) {
    if (box.dropped().total() != 0 && box.has_room()) {
      SidecarMessage line = report::Log{"warn", dropped_line(box.take_dropped())};
      const bool sent = co_await state->host_tx.send(std::move(line));
      if (!sent) break;
    }
    std::optional<HostOutbox::Taken> next = box.pop();
    note_outbox_room(*state);
    if (!next) break;
    if (next->kept) wake_kept_waiters(*state);
    // Still held while its send waits for room in the channel.
    const rt::BudgetCharge held(*state->budget, next->weight);
    const bool sent = co_await state->host_tx.send(std::move(next->message));
    if (!sent) break;
    box.passed_on();
  }
  // Empty, or the writer has gone and nothing more can be delivered.
  while (box.pop()) {
  }
  note_outbox_room(*state);
  state->host_pump_running = false;
  wake_kept_waiters(*state);
  state->outbox_drained->notify();
}

void enqueue_for_host(OverlayServerState& state, SidecarMessage message, bool kept) {
  if (!state.host_pump_running) {
    // Nothing waits ahead of it: straight into the host channel while it has room.
    const rt::TrySend tried = state.host_tx.try_send_keeping(message);
    if (tried != rt::TrySend::Full) return;  // sent, or the writer has gone
  }
  state.host_outbox.push(std::move(message), kept);
  note_outbox_room(state);
  if (state.host_pump_running) return;
  state.host_pump_running = true;
  asio::co_spawn(state.game, pump_host_outbox(state.shared_from_this()), asio::detached);
}

}  // namespace

void post_host(OverlayServerState& state, SidecarMessage message) {
  enqueue_for_host(state, std::move(message), false);
}

void relay_host_event(OverlayServerState& state, std::string channel, Json data, std::shared_ptr<const void> keep) {
  post_host(state, report::Event{std::move(channel), std::move(data), std::nullopt, std::move(keep)});
}

asio::awaitable<void> send_host(OverlayServerState& state, SidecarMessage message) {
  post_host(state, std::move(message));
  co_return;
}

asio::awaitable<void> send_host_event(OverlayServerState& state, std::string channel, Json data) {
  relay_host_event(state, std::move(channel), std::move(data));
  co_return;
}

asio::awaitable<void> answer_host(OverlayServerState& state, SidecarMessage message, WaitSite where) {
  // Where a full outbox holds the sender: a point of a test that steps the strand.
  if (state.timers) co_await state.timers->wait_point("answer_host", where);
  while (state.host_outbox.kept() >= state.host_outbox.limits().kept) {
    auto wake = std::make_shared<rt::Wake>();
    state.kept_waiters.push_back(wake);
    co_await wake->wait(asio::use_awaitable);
  }
  enqueue_for_host(state, std::move(message), true);
}

asio::awaitable<void> answer_host_event(OverlayServerState& state, std::string channel, Json data,
                                       WaitSite where) {
  report::Event event{std::move(channel), std::move(data), std::nullopt};
  event.owed = true;
  SidecarMessage message = std::move(event);
  co_await answer_host(state, std::move(message), where);
}

asio::awaitable<void> drain_host_outbox(OverlayServerState& state) {
  // A host that does not read gets no longer than the core gives its own
  // writer at the end; what is left then is lost with it.
  asio::steady_timer limit(co_await asio::this_coro::executor, kHostDrainLimit);
  // Shared with the timer's handler: one already queued when the cancel
  // below runs still comes, after this frame may have gone.
  auto passed = std::make_shared<bool>(false);
  limit.async_wait([passed, wake = state.outbox_drained](boost::system::error_code ec) {
    if (ec) return;
    *passed = true;
    wake->notify();
  });
  while (state.host_pump_running && !*passed) co_await state.outbox_drained->wait(asio::use_awaitable);
  limit.cancel();
  while (state.host_outbox.pop()) {
  }
  note_outbox_room(state);
}

}  // namespace cv::overlay::game
