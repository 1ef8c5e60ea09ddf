// The frame every page event runs in: the socket strand queues the events
// of one socket, at most kPageQueueCapacity of them and kPageQueueBytes by
// the estimate of common/json_size.h, and one host task per socket serves
// them on the game strand in the order they came, awaiting each handler. A
// page that emits faster than its events are served loses the excess, never
// anyone else's time; what waits in all the queues together is bounded by
// kPageEventsBytes. Each queued event also takes its weight from the budget
// of the page events' whole way to the host (state.budget): an event that
// is only passed on (PageAdmission::droppable) is dropped while the way has
// no room for it (take_host_way), within the soft bounds, or within the
// reserve when its page has nothing else on the way; a page's newest status
// waits for room instead, in its queue's slot, and goes on within the
// reserve as room comes (waiting_statuses.h). A page whose event was
// dropped is then not read on for a while (kPageReadsRoom below).
// The queue is the hand-off from the socket strand to the game strand: the
// one lock here guards only it. What a queue dropped waits in the host's
// one tally (page_drop_tally.h), handed to it by the queue's serving task,
// which a drop starts too when none runs; one task tells the host from the
// tally, one line for every socket at a time, at most one line a second and
// one line on the way at a time: a count that must wait for its turn keeps
// growing until it is told.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "common/json.h"
#include "overlay/game_host/page_way/page_event.h"
#include "overlay/game_host/page_way/page_out.h"
#include "overlay/game_host/state.h"
#include "socketio/socketio/socket.h"

namespace cv::overlay::game {

inline constexpr std::size_t kPageQueueCapacity = 128;
// An empty queue takes one event whatever it weighs: the socket.io layer
// already bounds a payload's text, and a page must be able to send it.
inline constexpr std::size_t kPageQueueBytes = std::size_t{1} << 20;
inline constexpr std::size_t kPageEventsBytes = std::size_t{32} << 20;
// Past kPageEventsBytes a page's newest status still takes the place of its
// older one: where that one waits (the slot, the queue), or, when the older
// is further on its way to the host or has reached it, in the slot, though
// this counts past the bound. What the slots hold so, every page's
// together, is bounded by this: while the host does not read, most of it
// stands for the statuses on the way (each page with one there has one
// slot; the way holds at most kPageWayEvents + kPageWayReserveEvents of the
// events only passed on, and what the budget and reserve hold of them,
// 12 MiB), the rest for the pages whose older status the host has, or has
// in its pipe. Past it a page's newer status is refused and told.
inline constexpr std::size_t kPageStatusesPastBound = std::size_t{16} << 20;

class PageEventQueue : public std::enable_shared_from_this<PageEventQueue> {
 public:
  PageEventQueue(StatePtr state, std::string token, std::string socket_id, bool preview,
                 std::shared_ptr<const std::atomic<bool>> gone = nullptr);
  ~PageEventQueue();
  PageEventQueue(const PageEventQueue&) = delete;
  PageEventQueue& operator=(const PageEventQueue&) = delete;

  // Queues one event and starts the serving task when none runs; false when
  // the queue (or all of them together) had no room and the event was
  // dropped, or waits in the slot. A drop starts the serving task too, which
  // hands the count to the host's tally. Never waits.
  // The handler runs only once `admission` lets the event through.
  bool push(PageHandler handler, std::string name, Json payload, PageAdmission admission = {});
  // Events dropped and not yet handed to the host's tally.
  std::uint64_t dropped() const;
  // Whether the page's reads wait (kPageReadsRoom below): its queue has not
  // yet served what it held, or the way to the host has no room for a
  // read's turn. Any thread.
  bool reads_held() const;
  // Queues the event that waits for room (PageAdmission::newest_wins) when
  // the way's reserve has room for it; true while it still waits. With
  // `unlist`, a queue with nothing waiting leaves the waiting statuses'
  // list (for the look at that list alone). Any thread.
  bool let_waiting_on(bool unlist = false);
  // Whether a status waits in the slot.
  bool waiting() const;

 private:
  struct Item {
    PageHandler handler = nullptr;
    PageAdmission admission;
    std::string name;
    Json payload;
    std::size_t weight = 0;
    std::shared_ptr<const void> on_the_way;
    // Of its weight, what its slot holds past kPageEventsBytes
    // (state.page_statuses_past_bound).
    std::size_t past_bound = 0;
  };
  static boost::asio::awaitable<void> serve(std::shared_ptr<PageEventQueue> self);
  // Queues `item`, or drops it, or has it wait in the slot; true when
  // queued. `listed` is set when the queue must join the waiting list.
  bool take_locked(Item item, bool& listed);
  // Past the bound of all queues: a status takes the place of its page's
  // older one (kPageStatusesPastBound). True when it did, queued (`queued`)
  // or waiting in the slot; false when none of the page's statuses ever
  // got on its way, or the slots hold too much past the bound already.
  bool supersede_locked(Item& item, bool& listed, bool& queued);
  // Takes room on the way for `item`: a game's event whatever the way
  // holds, one only passed on within the soft bounds, or within the
  // reserve with `reserve`; true when it may be queued.
  bool admit_locked(Item& item, bool reserve);
  // `item` waits in the slot in the place of the one that waited before,
  // which is dropped; true when the queue must join the waiting list.
  bool wait_locked(Item item);
  void drop_waiting_locked();
  // Queues the waiting event when the reserve has room; false otherwise.
  bool let_waiting_locked();
  void queue_locked(Item item);
  // Joins the waiting statuses' list, starting the look at it if none runs.
  void list_waiting();

  const StatePtr state_;
  const std::string token_;
  const std::string socket_id_;
  const bool preview_;
  const std::shared_ptr<const std::atomic<bool>> gone_;
  mutable std::mutex mutex_;
  std::deque<Item> items_;
  std::size_t bytes_ = 0;
  // The newest event whose newest alone matters that found no room, by its
  // own queue's bound or for the way to the host: it waits here, counted in
  // the page queues' whole (not in bytes_ or the budget), until the page's
  // next event gets on or the way's reserve has room for it. A page that
  // goes drops it, and tells.
  std::optional<Item> waiting_;
  // Whether the queue is on the waiting statuses' list.
  bool listed_ = false;
  std::uint64_t dropped_ = 0;
  // How many of this page's events that are only passed on are queued, in
  // their handlers or waiting for the host (PageEvent::on_the_way), and of
  // them those whose newest alone matters (its statuses).
  const std::shared_ptr<std::atomic<std::size_t>> on_the_way_ = std::make_shared<std::atomic<std::size_t>>(0);
  const std::shared_ptr<std::atomic<std::size_t>> newest_on_the_way_ = std::make_shared<std::atomic<std::size_t>>(0);
  // Whether a status of this page ever got on its way to the host: past the
  // bound its newer statuses keep the slot though none is on the way now.
  bool status_taken_ = false;
  bool serving_ = false;
};

// A page whose event was dropped, by its own queue or for the way to the
// host, is not read again until its queue has served what it held and the
// way to the host has kPageReadsRoom free (host_way_has_room: the outbox,
// the host channel and the budget), looked at every kPageReadsLook; after
// kPageReadsMostLooks looks (half a second) it is read on all the same, a
// turn at a time (net/websocket_link: at most 1 MiB), so its heartbeat
// answers and its close still get through while the host does not read.
// The waiting statuses are looked at as often.
inline constexpr std::size_t kPageReadsRoom = std::size_t{1} << 20;
inline constexpr std::chrono::milliseconds kPageReadsLook{10};
inline constexpr std::size_t kPageReadsMostLooks = 50;

// An event only passed on (PageAdmission::droppable) waits here before its
// handler relays it, while more waits to be written to the pages than
// kPagesOutHoldBytes (page_out.h), a look every kPageReadsLook and
// kPageReadsMostLooks looks at most: a page that relays faster than the
// service writes to its neighbours fills its own queue and loses the
// excess there, once, instead of each neighbour missing it. Not a status
// (newest_wins): its page's newest must reach the host, and one held here
// would hold the newer ones back.
boost::asio::awaitable<void> wait_for_pages_out(OverlayServerState& state);

// One look at the waiting statuses (waiting_statuses.h): lets on each that
// the way has room for, the oldest first. False once none waits.
// Any thread; the task that looks calls it every kPageReadsLook.
bool let_waiting_statuses_on(OverlayServerState& state);

// The event's first argument as the handler gets it: null when there is
// none; nothing when it holds binary data, which is no JSON.
std::optional<Json> page_event_payload(Json args);

// Registers every route on the socket, in the table's order, each feeding
// the socket's queue. Call on the socket strand. `gone` (the socket's
// disconnect flag) reaches every event the socket sends.
void register_page_events(const StatePtr& state, sio::Socket& socket, std::span<const PageRoute> routes,
                          std::string token, bool preview, std::shared_ptr<const std::atomic<bool>> gone = nullptr);

}  // namespace cv::overlay::game
