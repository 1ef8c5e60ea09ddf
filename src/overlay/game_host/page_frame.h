// The frame every page event runs in: the socket strand queues the events
// of one socket, at most kPageQueueCapacity of them and kPageQueueBytes by
// the estimate of common/json_size.h, and one host task per socket serves
// them on the game strand in the order they came, awaiting each handler. A
// page that emits faster than its events are served loses the excess, never
// anyone else's time; what waits in all the queues together is bounded by
// kPageEventsBytes. Each queued event also takes its weight from the budget
// of the page events' whole way to the host (state.budget): an event that
// is only passed on (PageAdmission::droppable) is dropped once that budget
// is spent, unless its queue is empty, and its socket is then not read on
// for a while (kPageReadsRoom below). The queue is the hand-off from the
// socket strand to the game strand: the one lock here guards only it. What
// a queue dropped waits
// in the host's one tally (page_drop_tally.h), which one task tells the host
// through the host outbox, one line per socket and at most one line a second
// in all; a count that must wait for its turn keeps growing until it is told.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "common/json.h"
#include "overlay/game_host/page_event.h"
#include "overlay/game_host/state.h"
#include "socketio/socketio/socket.h"

namespace cv::overlay::game {

inline constexpr std::size_t kPageQueueCapacity = 128;
// An empty queue takes one event whatever it weighs: the socket.io layer
// already bounds a payload's text, and a page must be able to send it.
inline constexpr std::size_t kPageQueueBytes = std::size_t{1} << 20;
inline constexpr std::size_t kPageEventsBytes = std::size_t{32} << 20;

class PageEventQueue : public std::enable_shared_from_this<PageEventQueue> {
 public:
  PageEventQueue(StatePtr state, std::string token, std::string socket_id, bool preview,
                 std::shared_ptr<const std::atomic<bool>> gone = nullptr);
  ~PageEventQueue();
  PageEventQueue(const PageEventQueue&) = delete;
  PageEventQueue& operator=(const PageEventQueue&) = delete;

  // Queues one event and starts the serving task when none runs; false when
  // the queue (or all of them together) had no room and the event was
  // dropped. Never waits.
  // The handler runs only once `admission` lets the event through.
  bool push(PageHandler handler, std::string name, Json payload, PageAdmission admission = {});
  // Events dropped since the queue last ran empty.
  std::uint64_t dropped() const;

 private:
  struct Item {
    PageHandler handler = nullptr;
    PageAdmission admission;
    std::string name;
    Json payload;
    std::size_t weight = 0;
  };
  static boost::asio::awaitable<void> serve(std::shared_ptr<PageEventQueue> self);

  const StatePtr state_;
  const std::string token_;
  const std::string socket_id_;
  const bool preview_;
  const std::shared_ptr<const std::atomic<bool>> gone_;
  mutable std::mutex mutex_;
  std::deque<Item> items_;
  std::size_t bytes_ = 0;
  std::uint64_t dropped_ = 0;
  bool serving_ = false;
};

// A page whose event was refused while the way to the host holds all but
// kPageReadsRoom of its budget is not read again until that room is free,
// looked at every kPageReadsLook; after kPageReadsMostLooks looks (half a
// second) it is read on all the same, a turn at a time (net/websocket_link:
// at most 1 MiB), so its heartbeat answers and its close still get through
// while the host does not read.
inline constexpr std::size_t kPageReadsRoom = std::size_t{1} << 20;
inline constexpr std::chrono::milliseconds kPageReadsLook{10};
inline constexpr std::size_t kPageReadsMostLooks = 50;
bool page_reads_held(const rt::ByteBudget& budget);

// The event's first argument as the handler gets it: null when there is
// none; nothing when it holds binary data, which is no JSON.
std::optional<Json> page_event_payload(Json args);

// Registers every route on the socket, in the table's order, each feeding
// the socket's queue. Call on the socket strand. `gone` (the socket's
// disconnect flag) reaches every event the socket sends.
void register_page_events(const StatePtr& state, sio::Socket& socket, std::span<const PageRoute> routes,
                          std::string token, bool preview, std::shared_ptr<const std::atomic<bool>> gone = nullptr);

}  // namespace cv::overlay::game
