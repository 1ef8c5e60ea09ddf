#include "overlay/game_host/page_way/page_frame.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <utility>
#include <chrono>
#include <vector>

#include "common/clock.h"
#include "common/json_size.h"
#include "overlay/game_host/connect/presence.h"
#include "overlay/game_host/game_timers.h"
#include "overlay/game_host/page_way/drop_notice.h"
#include "overlay/game_host/page_way/host_way.h"
#include "overlay/game_host/page_way/page_admission.h"

namespace cv::overlay::game {

namespace asio = boost::asio;

namespace {

bool holds_binary(const Json& value) {
  std::vector<const Json*> pending{&value};
  while (!pending.empty()) {
    const Json* node = pending.back();
    pending.pop_back();
    if (node->is_binary()) return true;
    if (node->is_structured()) {
      for (const Json& child : *node) pending.push_back(&child);
    }
  }
  return false;
}

// One event of the page counted on the way, with every page's, and with
// the page's statuses when `newest` is given, until the returned token goes.
std::shared_ptr<const void> count_on_the_way(const std::shared_ptr<std::atomic<std::size_t>>& page,
                                             const std::shared_ptr<std::atomic<std::size_t>>& all,
                                             std::shared_ptr<std::atomic<std::size_t>> newest) {
  page->fetch_add(1);
  all->fetch_add(1);
  if (newest) newest->fetch_add(1);
  return {page.get(), [page, all, newest](const void*) {
            page->fetch_sub(1);
            all->fetch_sub(1);
            if (newest) newest->fetch_sub(1);
          }};
}

// Looks at the waiting statuses every kPageReadsLook until none waits, or
// the host has gone or shuts down. Not on the game strand: it touches only
// the queues and the list, each behind its lock.
asio::awaitable<void> look_at_waiting_statuses(std::weak_ptr<OverlayServerState> weak) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(kPageReadsLook);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    const StatePtr state = weak.lock();
    // A shutdown serves no page event any more.
    if (!state || state->tasks.closed()) co_return;
    if (!let_waiting_statuses_on(*state)) co_return;
  }
}

}  // namespace

PageEventQueue::PageEventQueue(StatePtr state, std::string token, std::string socket_id, bool preview,
                               std::shared_ptr<const std::atomic<bool>> gone)
    : state_(std::move(state)),
      token_(std::move(token)),
      socket_id_(std::move(socket_id)),
      preview_(preview),
      gone_(std::move(gone)) {}

PageEventQueue::~PageEventQueue() {
  const std::size_t waiting = waiting_ ? waiting_->weight : 0;
  state_->page_event_bytes.fetch_sub(bytes_ + waiting);
  state_->page_waiting_bytes.fetch_sub(waiting);
  if (waiting_) state_->page_statuses_past_bound.fetch_sub(waiting_->past_bound);
  state_->budget->give_back(bytes_);
  // A status that waited goes with its page; it and what was dropped since
  // the last serve are told all the same.
  const std::uint64_t untold = dropped_ + (waiting_ ? 1 : 0);
  if (untold != 0) state_->tasks.spawn(note_drops_later(state_, DropKind::PageQueue, socket_id_, untold));
}

bool PageEventQueue::push(PageHandler handler, std::string name, Json payload, PageAdmission admission) {
  const std::size_t weight = sizeof(Item) + name.capacity() + json_footprint(payload);
  bool taken = false;
  bool listed = false;
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    taken = take_locked(Item{handler, admission, std::move(name), std::move(payload), weight, nullptr}, listed);
    // What was dropped is handed on by the serving task, which a drop
    // starts as well: a page that sends nothing more still has it told.
    if (!serving_ && (taken || dropped_ != 0)) start = serving_ = true;
  }
  if (listed) list_waiting();
  // A closed task group (shutdown) starts nothing: the queue stays as it is.
  if (start) state_->tasks.spawn(serve(shared_from_this()));
  return taken;
}

bool PageEventQueue::take_locked(Item item, bool& listed) {
  const bool newest_wins = item.admission.newest_wins;
  // A newer status takes the place of the one waiting, and its share.
  const std::size_t replaced = newest_wins && waiting_ ? waiting_->weight : 0;
  // Every queue's share of the whole is taken under its own lock only.
  if (state_->page_event_bytes.fetch_add(item.weight) + item.weight - replaced > kPageEventsBytes) {
    bool queued = false;
    if (newest_wins && supersede_locked(item, listed, queued)) return queued;
    state_->page_event_bytes.fetch_sub(item.weight);
    ++dropped_;
    return false;
  }
  const bool room = items_.size() < kPageQueueCapacity && (items_.empty() || bytes_ + item.weight <= kPageQueueBytes);
  // A page with nothing of its own on the way may draw on the reserve.
  if (!room || !admit_locked(item, on_the_way_->load() == 0)) {
    if (newest_wins) {
      listed = wait_locked(std::move(item));
    } else {
      state_->page_event_bytes.fetch_sub(item.weight);
      ++dropped_;
    }
    return false;
  }
  if (waiting_) {
    if (newest_wins) {
      drop_waiting_locked();  // superseded
    } else {
      let_waiting_locked();  // ahead of it, when the reserve has room
    }
  }
  queue_locked(std::move(item));
  return true;
}

bool PageEventQueue::supersede_locked(Item& item, bool& listed, bool& queued) {
  // Its weight is counted in the whole already. The page's newest status
  // is the one in its slot, if any: a slot's status is always newer than
  // those queued, and goes after them.
  if (!waiting_) {
    // Else the newest of those in its queue: the newer one goes in its
    // place, with its share of the way and its place on it.
    for (auto older = items_.rbegin(); older != items_.rend(); ++older) {
      if (!older->admission.newest_wins || older->name != item.name) continue;
      state_->page_event_bytes.fetch_sub(older->weight);
      state_->budget->take(item.weight);
      state_->budget->give_back(older->weight);
      bytes_ = bytes_ - older->weight + item.weight;
      older->payload = std::move(item.payload);
      older->weight = item.weight;
      older->handler = item.handler;
      ++dropped_;
      queued = true;
      return true;
    }
    // Else one further on its way to the host, or one it has reached (in
    // the writer's hands, or written): the newer waits in the slot, for the
    // host must end on it. A page none of whose statuses got on has none.
    if (newest_on_the_way_->load() == 0 && !status_taken_) return false;
  }
  // In the slot past the bound, in place of the older there, if any: what
  // the slot holds past the bound grows by what the newer weighs more.
  const std::size_t older = waiting_ ? waiting_->weight : 0;
  const std::size_t growth = item.weight > older ? item.weight - older : 0;
  if (state_->page_statuses_past_bound.fetch_add(growth) + growth > kPageStatusesPastBound) {
    state_->page_statuses_past_bound.fetch_sub(growth);
    return false;
  }
  item.past_bound = std::min(item.weight, (waiting_ ? waiting_->past_bound : 0) + growth);
  // The older's share goes as it is dropped (drop_waiting_locked).
  state_->page_statuses_past_bound.fetch_add(item.past_bound - growth);
  listed = wait_locked(std::move(item));
  queued = false;
  return true;
}

bool PageEventQueue::admit_locked(Item& item, bool reserve) {
  if (!item.admission.droppable) {
    state_->budget->take(item.weight);
    return true;
  }
  if (!take_host_way(*state_, item.weight, reserve)) return false;
  status_taken_ = status_taken_ || item.admission.newest_wins;
  item.on_the_way = count_on_the_way(on_the_way_, state_->page_events_on_the_way,
                                     item.admission.newest_wins ? newest_on_the_way_ : nullptr);
  return true;
}

bool PageEventQueue::wait_locked(Item item) {
  if (waiting_) drop_waiting_locked();
  state_->page_waiting_bytes.fetch_add(item.weight);
  waiting_ = std::move(item);
  return !std::exchange(listed_, true);
}

void PageEventQueue::drop_waiting_locked() {
  state_->page_event_bytes.fetch_sub(waiting_->weight);
  state_->page_waiting_bytes.fetch_sub(waiting_->weight);
  state_->page_statuses_past_bound.fetch_sub(waiting_->past_bound);
  waiting_.reset();
  ++dropped_;
}

bool PageEventQueue::let_waiting_locked() {
  // It stands for every event it replaced: the reserve is its to draw on.
  if (!admit_locked(*waiting_, true)) return false;
  state_->page_waiting_bytes.fetch_sub(waiting_->weight);
  state_->page_statuses_past_bound.fetch_sub(std::exchange(waiting_->past_bound, 0));
  queue_locked(std::move(*waiting_));
  waiting_.reset();
  return true;
}

void PageEventQueue::queue_locked(Item item) {
  bytes_ += item.weight;
  items_.push_back(std::move(item));
}

void PageEventQueue::list_waiting() {
  if (!state_->waiting_statuses->add(weak_from_this())) return;
  asio::co_spawn(state_->game.get_inner_executor(), look_at_waiting_statuses(state_), asio::detached);
}

bool PageEventQueue::let_waiting_on(bool unlist) {
  {
    std::lock_guard lock(mutex_);
    if (!waiting_) {
      if (unlist) listed_ = false;
      return false;
    }
    if (!let_waiting_locked()) return true;
    if (unlist) listed_ = false;
    if (serving_) return false;
    serving_ = true;
  }
  state_->tasks.spawn(serve(shared_from_this()));
  return false;
}

bool PageEventQueue::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.has_value();
}

std::uint64_t PageEventQueue::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

bool PageEventQueue::reads_held() const {
  {
    std::lock_guard lock(mutex_);
    if (!items_.empty()) return true;
  }
  return !host_way_has_room(*state_, kPageReadsRoom);
}

asio::awaitable<void> wait_for_pages_out(OverlayServerState& state) {
  const std::shared_ptr<PageIo> pages = state.pages;
  for (std::size_t looks = 1;; ++looks) {
    const std::size_t out = co_await pages->pages_out();
    if (out <= kPagesOutHoldBytes || looks == kPageReadsMostLooks) co_return;
    co_await game_sleep(state, kPageReadsLook);
  }
}

asio::awaitable<void> PageEventQueue::serve(std::shared_ptr<PageEventQueue> self) {
  // Started by the socket strand's push, it runs on the game strand.
  assert_on_game_strand(*self->state_);
  for (;;) {
    Item item;
    std::uint64_t dropped = 0;
    {
      std::lock_guard lock(self->mutex_);
      dropped = std::exchange(self->dropped_, 0);
      if (self->items_.empty()) {
        self->serving_ = false;
      } else {
        item = std::move(self->items_.front());
        self->items_.pop_front();
        self->bytes_ -= item.weight;
        self->state_->page_event_bytes.fetch_sub(item.weight);
      }
    }
    note_drops(*self->state_, DropKind::PageQueue, self->socket_id_, dropped);
    // The event's own share goes back now: what its handler makes for the
    // host is charged where it waits.
    self->state_->budget->give_back(item.weight);
    if (!item.handler) co_return;
    PageEvent event{self->token_, self->socket_id_, self->preview_, std::move(item.name),
                    std::move(item.payload), self->gone_, std::move(item.on_the_way)};
    try {
      if (item.admission.droppable && !item.admission.newest_wins) co_await wait_for_pages_out(*self->state_);
      // The route's checks, then its handler with nothing run in between.
      if (page_event_admitted(*self->state_, item.admission, event)) {
        co_await item.handler(*self->state_, std::move(event));
      }
    } catch (const boost::system::system_error& error) {
      if (error.code() == asio::error::operation_aborted) throw;  // the host is shutting down
      spdlog::error("overlay: page event handler failed: {}", error.what());
    } catch (const std::exception& error) {
      // One bad event must not stop the page's later ones.
      spdlog::error("overlay: page event handler failed: {}", error.what());
    }
  }
}

bool let_waiting_statuses_on(OverlayServerState& state) {
  WaitingStatuses::Queues left;
  for (auto& listed : state.waiting_statuses->take()) {
    const auto queue = listed.lock();
    if (!queue) continue;  // its page has gone, and its status with it
    // The oldest first; one that finds no room holds back none after it, so
    // a quiet page's small status is not kept waiting behind a flood's
    // large ones.
    if (queue->let_waiting_on(true)) left.push_back(std::move(listed));
  }
  return state.waiting_statuses->put_back(std::move(left));
}

std::optional<Json> page_event_payload(Json args) {
  if (!args.is_array() || args.empty()) return Json(nullptr);
  Json payload = std::move(args[0]);
  if (holds_binary(payload)) return std::nullopt;
  return payload;
}

void register_page_events(const StatePtr& state, sio::Socket& socket, std::span<const PageRoute> routes,
                          std::string token, bool preview, std::shared_ptr<const std::atomic<bool>> gone) {
  auto queue = std::make_shared<PageEventQueue>(state, std::move(token), socket.id(), preview, std::move(gone));
  for (const PageRoute& route : routes) {
    socket.on(std::string(route.name), [queue, route, name = std::string(route.name)](
                                            sio::Socket& from, Json args, sio::AckSender) {
      auto payload = page_event_payload(std::move(args));
      if (!payload || queue->push(route.handler, name, std::move(*payload), route.admission)) return;
      // Dropped, by its own queue or for the way to the host: until both
      // have room, what this page sends next waits unread in the kernel
      // instead of being read, parsed and dropped here. Reading goes on
      // after kPageReadsMostLooks looks at most, so the page's heartbeat
      // answers and its close get through.
      // Once reading goes on, the newest state the page sent goes on too.
      from.hold_reads_while(
          [queue, looks = std::size_t{0}]() mutable {
            if (queue->reads_held() && looks++ < kPageReadsMostLooks) return true;
            // What still finds no room waits on the list of waiting statuses.
            queue->let_waiting_on();
            return false;
          },
          kPageReadsLook);
    });
  }
}

}  // namespace cv::overlay::game
