#include "overlay/game_host/page_frame.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "common/clock.h"
#include "common/json_size.h"
#include "overlay/game_host/game_timers.h"
#include "overlay/game_host/notice_claim.h"
#include "overlay/game_host/page_admission.h"
#include "overlay/game_host/presence.h"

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

// One event of the page counted on the way until the returned token goes.
std::shared_ptr<const void> count_on_the_way(const std::shared_ptr<std::atomic<std::size_t>>& count) {
  count->fetch_add(1);
  return {count.get(), [keep = count](const void*) { keep->fetch_sub(1); }};
}

// The notice key under which the page queues' drop lines take turns.
constexpr std::string_view kDropNoticeKey = "page-queue-drops";

std::string drop_line(const PageDropTally::Entry& entry) {
  const std::string who = entry.socket_id.empty()
                              ? std::to_string(entry.sockets) + " more page socket(s)"
                              : "page socket " + entry.socket_id;
  return "overlay: " + who + " sent events faster than they were served; " + std::to_string(entry.dropped) +
         " dropped";
}

// Tells the host of the drops in the tally, the oldest first, each once its
// turn under the notice key has come; ends once none is left. A task of the
// host's: a shutdown ends the wait, and the counts with it.
asio::awaitable<void> tell_drops(StatePtr state) {
  PageDropTally& tally = state->page_drops;
  struct Told {
    PageDropTally& tally;
    ~Told() { tally.telling = false; }
  } told{tally};
  while (!tally.empty()) {
    const std::int64_t wait = claim_notice(*state, kDropNoticeKey, game_now(*state), tally.every_ms);
    if (wait > 0) {
      co_await game_sleep(*state, std::chrono::milliseconds(wait));
      continue;
    }
    const auto entry = tally.take_oldest();
    post_host(*state, report::Log{"warn", drop_line(*entry)});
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
  state_->page_event_bytes.fetch_sub(bytes_ + (waiting_ ? waiting_->weight : 0));
  state_->budget->give_back(bytes_);
}

bool PageEventQueue::push(PageHandler handler, std::string name, Json payload, PageAdmission admission) {
  const std::size_t weight = sizeof(Item) + name.capacity() + json_footprint(payload);
  Item item{handler, admission, std::move(name), std::move(payload), weight, nullptr};
  {
    std::lock_guard lock(mutex_);
    // Every queue's share of the whole is taken under its own lock only.
    if (state_->page_event_bytes.fetch_add(weight) + weight > kPageEventsBytes) {
      state_->page_event_bytes.fetch_sub(weight);
      ++dropped_;
      return false;
    }
    const bool room = items_.size() < kPageQueueCapacity && (items_.empty() || bytes_ + weight <= kPageQueueBytes);
    if (!room || !admit_locked(item)) {
      if (admission.newest_wins) {
        wait_locked(std::move(item));
      } else {
        state_->page_event_bytes.fetch_sub(weight);
        ++dropped_;
      }
      return false;
    }
    if (waiting_) {
      if (admission.newest_wins) {
        wait_locked(std::nullopt);  // superseded
      } else {
        queue_locked(take_waiting_locked());
      }
    }
    queue_locked(std::move(item));
    if (serving_) return true;
    serving_ = true;
  }
  // A closed task group (shutdown) starts nothing: the queue stays as it is.
  state_->tasks.spawn(serve(shared_from_this()));
  return true;
}

bool PageEventQueue::admit_locked(Item& item) {
  // What is only passed on goes once the way to the host has no room for
  // it, as a page's excess does. A page with nothing of its own on the way
  // still gets one event through, whatever other pages send.
  if (item.admission.droppable) {
    if (on_the_way_->load() == 0) {
      state_->budget->take(item.weight);
    } else if (!host_way_has_room(*state_, item.weight) || !state_->budget->try_take(item.weight)) {
      return false;
    }
    item.on_the_way = count_on_the_way(on_the_way_);
  } else {
    state_->budget->take(item.weight);
  }
  return true;
}

void PageEventQueue::wait_locked(std::optional<Item> item) {
  if (waiting_) {
    state_->page_event_bytes.fetch_sub(waiting_->weight);
    ++dropped_;
  }
  waiting_ = std::move(item);
}

PageEventQueue::Item PageEventQueue::take_waiting_locked() {
  Item item = std::move(*waiting_);
  waiting_.reset();
  // It goes on whatever the way holds: it stands for every event it replaced.
  state_->budget->take(item.weight);
  if (item.admission.droppable) item.on_the_way = count_on_the_way(on_the_way_);
  return item;
}

void PageEventQueue::queue_locked(Item item) {
  bytes_ += item.weight;
  items_.push_back(std::move(item));
}

void PageEventQueue::let_waiting_on() {
  {
    std::lock_guard lock(mutex_);
    if (!waiting_) return;
    queue_locked(take_waiting_locked());
    if (serving_) return;
    serving_ = true;
  }
  state_->tasks.spawn(serve(shared_from_this()));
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

asio::awaitable<void> PageEventQueue::serve(std::shared_ptr<PageEventQueue> self) {
  // Started by the socket strand's push, it runs on the game strand.
  assert_on_game_strand(*self->state_);
  for (;;) {
    Item item;
    std::uint64_t dropped = 0;
    {
      std::lock_guard lock(self->mutex_);
      if (self->items_.empty()) {
        self->serving_ = false;
        dropped = std::exchange(self->dropped_, 0);
      } else {
        item = std::move(self->items_.front());
        self->items_.pop_front();
        self->bytes_ -= item.weight;
        self->state_->page_event_bytes.fetch_sub(item.weight);
      }
    }
    // The event's own share goes back now: what its handler makes for the
    // host is charged where it waits.
    self->state_->budget->give_back(item.weight);
    if (!item.handler) {
      if (dropped != 0) {
        spdlog::warn("overlay: page socket {} sent events faster than they were served; {} dropped",
                     self->socket_id_, dropped);
        PageDropTally& tally = self->state_->page_drops;
        tally.add(self->socket_id_, dropped);
        if (!tally.telling) {
          tally.telling = true;
          // A closed task group (shutdown) starts nothing.
          if (!self->state_->tasks.spawn(tell_drops(self->state_))) tally.telling = false;
        }
      }
      co_return;
    }
    PageEvent event{self->token_, self->socket_id_, self->preview_, std::move(item.name),
                    std::move(item.payload), self->gone_, std::move(item.on_the_way)};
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
            queue->let_waiting_on();
            return false;
          },
          kPageReadsLook);
    });
  }
}

}  // namespace cv::overlay::game
