/*
 * Carries page events from a socket to their handlers. Each socket has one queue that all its
 * routes push to, and a serve task takes the events off one at a time on the game strand. A mutex
 * guards what both sides touch, `serving_` keeps it to one serve task per queue, and
 * `page_event_bytes` sums what all queues hold. Events beyond the limits are dropped and counted,
 * and the count is reported once the queue has run empty.
 */
#include "overlay/host/page_frame.h"

#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <spdlog/spdlog.h>

#include <vector>

#include "common/clock.h"
#include "common/json_size.h"
#include "overlay/host/live_fields.h"
#include "overlay/host/live_intake.h"
#include "overlay/host/memory_return.h"
#include "overlay/host/page_admission.h"
#include "overlay/host/presence.h"

namespace cv::overlay::host {

namespace asio = boost::asio;

namespace {

// Walks the value with its own stack instead of recursion, so deeply nested input from a page
// can't exhaust the call stack.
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

// The notice key under which the page queues' drop lines take turns.
constexpr std::string_view kDropNoticeKey = "page-queue-drops";

}  // namespace

PageEventQueue::PageEventQueue(HostPtr state, std::string token, std::string socket_id, bool preview,
                               std::shared_ptr<const std::atomic<bool>> gone)
    : state_(std::move(state)),
      token_(std::move(token)),
      socket_id_(std::move(socket_id)),
      preview_(preview),
      gone_(std::move(gone)) {}

// Events never served still count in the shared total, so their bytes are given back here.
PageEventQueue::~PageEventQueue() { state_->page_event_bytes.fetch_sub(bytes_); }

bool PageEventQueue::push(PageHandler handler, std::string name, Json payload, PageAdmission admission) {
  // Measured before the name and payload are moved away, and kept in the item so that exactly the
  // same amount is subtracted later.
  const std::size_t weight = sizeof(Item) + name.capacity() + json_footprint(payload);
  {
    std::lock_guard lock(mutex_);
    // An empty queue takes one event of any size as far as its own byte limit goes; the total over
    // all queues still applies.
    const bool room = items_.size() < kPageQueueCapacity && (items_.empty() || bytes_ + weight <= kPageQueueBytes);
    // Every queue's share of the whole is taken under its own lock only.
    if (!room || state_->page_event_bytes.fetch_add(weight) + weight > kPageEventsBytes) {
      // The shared total was raised only if there was room. With a limit of 100, 90 held and a
      // weight of 20, the sum reads 110 and the 20 is taken back.
      if (room) state_->page_event_bytes.fetch_sub(weight);
      ++dropped_;
      return false;
    }
    bytes_ += weight;
    items_.push_back(Item{handler, admission, std::move(name), std::move(payload), weight});
    // The running task will find this event, because it clears `serving_` only under this lock and
    // only when the queue is empty.
    if (serving_) return true;
    serving_ = true;
  }
  // A closed task group (shutdown) starts nothing: the queue stays as it is.
  state_->tasks.spawn(serve(shared_from_this()));
  return true;
}

std::uint64_t PageEventQueue::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

asio::awaitable<void> PageEventQueue::serve(std::shared_ptr<PageEventQueue> self) {
  // Started by the socket strand's push, it runs on the game strand.
  assert_on_game_strand(*self->state_);
  for (;;) {
    Item item;
    std::uint64_t dropped = 0;
    {
      std::lock_guard lock(self->mutex_);
      if (self->items_.empty()) {
        // Cleared under the lock that saw the queue empty, so a push either comes before and is
        // served, or comes after and starts a new task.
        self->serving_ = false;
        dropped = std::exchange(self->dropped_, 0);
      } else {
        item = std::move(self->items_.front());
        self->items_.pop_front();
        // Released before the handler runs: the event being served no longer takes up room in the
        // queue.
        self->bytes_ -= item.weight;
        self->state_->page_event_bytes.fetch_sub(item.weight);
      }
    }
    note_queued_bytes(*self->state_, item.weight);
    // An item without a handler means the queue was empty, so no route may be registered with a
    // null handler.
    if (!item.handler) {
      if (dropped != 0) {
        spdlog::warn("overlay: page socket {} sent events faster than they were served; {} dropped",
                     self->socket_id_, dropped);
        self->untold_ += dropped;
        report_drops(self);
      }
      co_return;
    }
    PageEvent event{self->token_, self->socket_id_, self->preview_, std::move(item.name),
                           std::move(item.payload), self->gone_};
    try {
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

void PageEventQueue::report_drops(const std::shared_ptr<PageEventQueue>& self) {
  OverlayServerState& state = *self->state_;
  // One waiting report per queue is enough: later drops add to `untold_` and go out with it.
  if (self->untold_ == 0 || self->report_waiting_) return;
  const std::uint64_t now = now_ms();
  auto& keys = state.notice_keys;
  if (auto it = keys.find(kDropNoticeKey); it != keys.end()) {
    // Signed, so a stamp ahead of the clock gives a negative age. At -300 the report waits the
    // full interval plus 300 ms.
    const auto since = static_cast<std::int64_t>(now - it->second);
    if (since < kPageDropReportEveryMs) {
      // A task of the host's: a shutdown ends the wait, and the count with it.
      self->report_waiting_ = true;
      state.tasks.spawn(report_later(self, static_cast<std::uint64_t>(kPageDropReportEveryMs - since)));
      return;
    }
  }
  keys.insert_or_assign(std::string(kDropNoticeKey), now);
  // The map is shared with the other notices and the live intake's keys.
  live::keep_newest(keys, kLastEventKeysCap, [](std::uint64_t at) { return at; });
  post_host(state, report::Log{"warn", "overlay: page socket " + self->socket_id_ +
                                           " sent events faster than they were served; " +
                                           std::to_string(std::exchange(self->untold_, 0)) + " dropped"});
}

asio::awaitable<void> PageEventQueue::report_later(std::shared_ptr<PageEventQueue> self, std::uint64_t wait_ms) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(wait_ms));
  co_await timer.async_wait(asio::use_awaitable);
  // Cleared first, or `report_drops` would return at once. Another queue may have reported
  // meanwhile, in which case this one waits again.
  self->report_waiting_ = false;
  report_drops(self);
}

// Only the first argument is kept, and an event without arguments gets null. An empty optional
// means binary data was found, and the event is then left out without counting as dropped.
std::optional<Json> page_event_payload(Json args) {
  if (!args.is_array() || args.empty()) return Json(nullptr);
  Json payload = std::move(args[0]);
  if (holds_binary(payload)) return std::nullopt;
  return payload;
}

void register_page_events(const HostPtr& state, sio::Socket& socket, std::span<const PageRoute> routes,
                          std::string token, bool preview, std::shared_ptr<const std::atomic<bool>> gone) {
  // Shared by all the routes' handlers, so a socket's events are served in the order they were
  // queued, whatever their names.
  auto queue = std::make_shared<PageEventQueue>(state, std::move(token), socket.id(), preview, std::move(gone));
  for (const PageRoute& route : routes) {
    socket.on(std::string(route.name), [queue, route, name = std::string(route.name)](sio::Socket&, Json args,
                                                                                       sio::AckSender) {
      if (auto payload = page_event_payload(std::move(args))) {
        queue->push(route.handler, name, std::move(*payload), route.admission);
      }
    });
  }
}

}  // namespace cv::overlay::host
