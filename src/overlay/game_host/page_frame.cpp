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
  state_->page_event_bytes.fetch_sub(bytes_);
  state_->budget->give_back(bytes_);
}

bool PageEventQueue::push(PageHandler handler, std::string name, Json payload, PageAdmission admission) {
  const std::size_t weight = sizeof(Item) + name.capacity() + json_footprint(payload);
  {
    std::lock_guard lock(mutex_);
    const bool room = items_.size() < kPageQueueCapacity && (items_.empty() || bytes_ + weight <= kPageQueueBytes);
    // Every queue's share of the whole is taken under its own lock only.
    if (!room || state_->page_event_bytes.fetch_add(weight) + weight > kPageEventsBytes) {
      if (room) state_->page_event_bytes.fetch_sub(weight);
      ++dropped_;
      return false;
    }
    // What is only passed on goes once the way to the host holds its
    // budget, as a page's excess does; a page whose queue is empty still
    // gets one event through, whatever other pages send.
    if (!admission.droppable || items_.empty()) {
      state_->budget->take(weight);
    } else if (!state_->budget->try_take(weight)) {
      state_->page_event_bytes.fetch_sub(weight);
      ++dropped_;
      return false;
    }
    bytes_ += weight;
    items_.push_back(Item{handler, admission, std::move(name), std::move(payload), weight});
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

std::optional<Json> page_event_payload(Json args) {
  if (!args.is_array() || args.empty()) return Json(nullptr);
  Json payload = std::move(args[0]);
  if (holds_binary(payload)) return std::nullopt;
  return payload;
}

bool page_reads_held(const rt::ByteBudget& budget) {
  const std::size_t room = std::min(budget.limit(), kPageReadsRoom);
  return budget.used() > budget.limit() - room;
}

void register_page_events(const StatePtr& state, sio::Socket& socket, std::span<const PageRoute> routes,
                          std::string token, bool preview, std::shared_ptr<const std::atomic<bool>> gone) {
  auto queue = std::make_shared<PageEventQueue>(state, std::move(token), socket.id(), preview, std::move(gone));
  for (const PageRoute& route : routes) {
    socket.on(std::string(route.name), [queue, route, name = std::string(route.name), budget = state->budget](
                                            sio::Socket& from, Json args, sio::AckSender) {
      auto payload = page_event_payload(std::move(args));
      if (!payload || queue->push(route.handler, name, std::move(*payload), route.admission)) return;
      // Refused: while the way to the host is full, what this page sends
      // next waits unread in the kernel instead of being read, parsed and
      // refused here. Reading goes on after kPageReadsMostLooks looks at most,
      // so the page's heartbeat answers and its close get through.
      if (!budget || !page_reads_held(*budget)) return;
      from.hold_reads_while(
          [budget, looks = std::size_t{0}]() mutable {
            return page_reads_held(*budget) && looks++ < kPageReadsMostLooks;
          },
          kPageReadsLook);
    });
  }
}

}  // namespace cv::overlay::game
