// Telling the host what was dropped on a page's behalf, a line a second at
// most for each kind, naming the page sockets (page_drop_tally.h): the
// events a page's queue dropped because it sent them faster than they were
// served (page_frame.h), and the events relayed from other pages that it
// missed because it did not read what it was sent (missed_relays.h).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>

#include "overlay/game_host/page_way/page_drop_tally.h"
#include "overlay/game_host/state.h"

namespace cv::overlay::game {

enum class DropKind : std::uint8_t {
  PageQueue,  // state.page_drops
  Relay,      // state.relay_drops
};

// The line telling the drops in `line`.
std::string drop_line(DropKind kind, const PageDropTally::Line& line);

// Adds drops to the kind's tally and has them told: one task per kind tells
// everything pending in one line, at most one line under the kind's notice
// key's pace and one on its way at a time, and ends once none is left. On
// the game strand.
void note_drops(OverlayServerState& state, DropKind kind, const std::string& socket_id, std::uint64_t dropped);

// The same from any thread, as a task to spawn.
boost::asio::awaitable<void> note_drops_later(StatePtr state, DropKind kind, std::string socket_id,
                                              std::uint64_t dropped);

}  // namespace cv::overlay::game
