#include "overlay/game_host/state.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cassert>
#include <cstdint>

#include "common/clock.h"

namespace cv::overlay::game {

namespace asio = boost::asio;

OverlayServerState::OverlayServerState(asio::any_io_executor executor, std::shared_ptr<PageIo> pages_,
                                       rt::Sender<SidecarMessage> host_tx_,
                                       std::shared_ptr<const OverlayConfig> assets_, std::uint64_t now)
    : game(asio::make_strand(std::move(executor))),
      pages(std::move(pages_)),
      host_tx(std::move(host_tx_)),
      budget(host_tx.budget() ? host_tx.budget() : std::make_shared<rt::ByteBudget>(SIZE_MAX)),
      assets(std::move(assets_)),
      tasks(game, rt::TaskGroup::Placement::OneStrand),
      host_outbox(HostOutboxLimits{}, budget),
      board_links(std::make_shared<board::BoardLinks>()) {
  local_overlay.coin_match_second_mark_ms = now;
  local_overlay.streak_prune_mark_ms = now;
  local_overlay.vouch_prune_mark_ms = now;
}

void assert_on_game_strand([[maybe_unused]] const OverlayServerState& state) {
  assert(state.game.running_in_this_thread() && "game state touched off the game strand");
}

std::string preset_room(std::string_view token) { return "preset:" + std::string(token); }

bool is_preset_quarantined(OverlayServerState& state, std::string_view token) {
  return state.sr_presets.has<&SrHostPreset::held_at>(token);
}

bool preset_has_active_game(OverlayServerState& state, std::string_view token) {
  {
    auto& coin = state.coin_match;
    auto it = coin.matches.find(token);
    if (it != coin.matches.end() && it->second.running && it->second.type == "COIN_MATCH") return true;
  }
  {
    auto& sr = state.spin_royale;
    if (sr_find_match(sr, token)) return true;
  }
  {
    auto& tk = state.throne_king;
    auto it = tk.matches.find(token);
    if (it != tk.matches.end() && it->second.match_active) return true;
  }
  {
    auto& guess = state.guess_the_number;
    auto it = guess.rounds.find(token);
    if (it != guess.rounds.end() && it->second.active) return true;
  }
  auto& dd = state.disc_drop;
  auto it = dd.matches.find(token);
  return it != dd.matches.end() && it->second.is_active;
}

std::vector<std::string> coin_match_vouch_presets(OverlayServerState& state, std::uint64_t at) {
  std::vector<std::string> tokens;
  auto& local = state.local_overlay;
  for (const auto& [token, card] : local.coin.winner_cards) {
    if (card.window_until >= at) tokens.push_back(token);
  }
  return tokens;
}

std::optional<std::string> string_field_either(const Json& first, const Json& second, std::string_view key) {
  for (const Json* object : {&first, &second}) {
    if (!object->is_object()) continue;
    auto it = object->find(key);
    if (it != object->end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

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

namespace {

// Whether the host channel takes `bytes` more behind what the page queues
// hold (not what waits in their slots, which is not on the way yet) without
// its byte bound letting older messages go.
bool host_channel_takes(const OverlayServerState& state, std::size_t bytes) {
  const std::size_t held = state.page_event_bytes.load(std::memory_order_relaxed);
  const std::size_t waiting = state.page_waiting_bytes.load(std::memory_order_relaxed);
  return state.host_tx.byte_room((held > waiting ? held - waiting : 0) + bytes);
}

}  // namespace

bool host_way_has_room(const OverlayServerState& state, std::size_t bytes) {
  if (state.page_events_on_the_way->load(std::memory_order_relaxed) >= kPageWayEvents) return false;
  if (!state.host_outbox_has_room.load(std::memory_order_relaxed)) return false;
  if (!host_channel_takes(state, bytes)) return false;
  const rt::ByteBudget& budget = *state.budget;
  return bytes <= budget.limit() && budget.used() <= budget.limit() - bytes;
}

bool take_host_way(OverlayServerState& state, std::size_t bytes, bool reserve) {
  if (!reserve) return host_way_has_room(state, bytes) && state.budget->try_take(bytes);
  const std::size_t events = state.page_events_on_the_way->load(std::memory_order_relaxed);
  if (events >= kPageWayEvents + kPageWayReserveEvents) return false;
  // Each page event on the way may come to wait in the outbox: counting
  // those it holds already twice, it never passes its count bound.
  if (events >= state.host_outbox_room.load(std::memory_order_relaxed)) return false;
  if (!host_channel_takes(state, bytes)) return false;
  return state.budget->try_take(bytes, kPageWayReserveBytes);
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
