// How the game host reaches the overlay pages: the one hand-off from the
// game strand to the socket.io strand, where the sockets live. Every call
// here hops to that strand, and the strand does the work in the order the
// calls were made. The emits to many sockets resume at once while only a
// few are still queued (nothing waits on them but the order, which is
// kept); the other awaitable calls resume once the strand has done the
// work. Payloads are one event argument each.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "overlay/game_host/wait_site.h"

namespace cv::overlay::game {

// One emit of a batch: to every socket of namespace "/" in `room`, or to
// every socket of namespace "/" when there is no room.
struct PageSend {
  std::optional<std::string> room;
  std::string event;
  Json payload;
  // The payload already written (json::write's compact form), sent as it is
  // in place of `payload`, so a state kept as text is neither built as a
  // tree nor written again per emit.
  std::optional<std::string> written = std::nullopt;
};
using PageSends = std::vector<PageSend>;

// The send's payload as a value (for stand-ins that look at what was sent):
// `payload`, or its written text read back
// (null if that text does not read).
Json take_page_send_payload(PageSend& send);

class PageIo {
 public:
  virtual ~PageIo() = default;

  // To every socket of namespace "/" in `room`. Each awaitable call takes
  // the line of game code that waits on it (wait_site.h).
  virtual boost::asio::awaitable<void> emit_room(std::string room, std::string event, Json payload,
                                                 WaitSite where = WaitSite::current()) = 0;
  // The same, leaving out one socket (a page's relay to the other pages of its preset).
  virtual boost::asio::awaitable<void> emit_room_except(std::string room, std::string except_socket,
                                                        std::string event, Json payload,
                                                        WaitSite where = WaitSite::current()) = 0;
  // To every socket of namespace "/".
  virtual boost::asio::awaitable<void> emit_all(std::string event, Json payload,
                                                WaitSite where = WaitSite::current()) = 0;
  // Each in order, all handed over in one hop: nothing the caller's strand
  // runs while it waits can land between them.
  virtual boost::asio::awaitable<void> emit_batch(PageSends sends, WaitSite where = WaitSite::current()) = 0;
  // The same, leaving out the sockets in `except_room` (held pages miss the
  // live relays).
  virtual boost::asio::awaitable<void> emit_all_except_room(std::string except_room, std::string event,
                                                            Json payload, WaitSite where = WaitSite::current()) = 0;
  // To one socket, without waiting; dropped when the socket has gone.
  virtual void emit_socket(std::string socket_id, std::string event, Json payload) = 0;
  // To one socket, waiting; false when the socket had gone or refused the packet.
  virtual boost::asio::awaitable<bool> emit_socket_checked(std::string socket_id, std::string event,
                                                           Json payload, WaitSite where = WaitSite::current()) = 0;

  virtual boost::asio::awaitable<void> join(std::string socket_id, std::string room,
                                            WaitSite where = WaitSite::current()) = 0;
  virtual boost::asio::awaitable<void> leave(std::string socket_id, std::string room,
                                             WaitSite where = WaitSite::current()) = 0;
  // Every socket in `members_of` joins (leaves) `room`, all in one hop, so no
  // socket joining `members_of` meanwhile is half moved.
  virtual boost::asio::awaitable<void> room_join(std::string members_of, std::string room,
                                                 WaitSite where = WaitSite::current()) = 0;
  virtual boost::asio::awaitable<void> room_leave(std::string members_of, std::string room,
                                                  WaitSite where = WaitSite::current()) = 0;
  virtual boost::asio::awaitable<std::size_t> room_size(std::string room, WaitSite where = WaitSite::current()) = 0;
  virtual boost::asio::awaitable<bool> connected(std::string socket_id, WaitSite where = WaitSite::current()) = 0;
  // What waits to be written to every socket together, by weight, once what
  // was handed over before has run (0 where nothing is counted).
  virtual boost::asio::awaitable<std::size_t> pages_out(WaitSite = WaitSite::current()) { co_return 0; }
  // Disconnects every socket of namespace "/" and closes their connections.
  virtual boost::asio::awaitable<void> disconnect_all(WaitSite where = WaitSite::current()) = 0;
};

}  // namespace cv::overlay::game
