#include "overlay/game_host/page_way/host_way.h"

#include <atomic>

#include "overlay/game_host/state.h"

namespace cv::overlay::game {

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

}  // namespace cv::overlay::game
