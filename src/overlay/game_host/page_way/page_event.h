// One event an overlay page emitted, as its handler gets it, and a route: an
// event name with its handler and what the frame checks before it. The routes themselves are the pages' (pages/
// page_routes.h); the frame that serves them (page_frame.h) gets them handed
// down, so the game host never includes a page handler.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "common/json.h"
#include "overlay/game_host/state.h"

namespace cv::overlay::game {

struct PageEvent {
  std::string token;      // the preset token the socket connected with
  std::string socket_id;  // the sending socket
  bool preview = false;   // the socket is the dashboard's preview of the preset
  std::string name;       // the name the event arrived under
  Json payload;           // its first argument
  // Set once the socket has disconnected (PageSocket::gone); none counts as
  // connected. Per-socket maps are written only while it is clear.
  std::shared_ptr<const std::atomic<bool>> gone = nullptr;
  // An event only passed on counts as the page's own on the way to the host
  // for as long as this lives: its handler moves it into what it sends the
  // host (report::Event::keep), so it goes once the line is written or
  // dropped (page_frame.h).
  std::shared_ptr<const void> on_the_way = nullptr;
};

// Whether the sending socket is still connected.
inline bool page_live(const PageEvent& event) { return !event.gone || !event.gone->load(); }

using PageHandler = boost::asio::awaitable<void> (*)(OverlayServerState& state, PageEvent event);

// What the frame checks of an event before its route's handler runs, in the
// order of the members. An event a check stops is ignored: it changes
// nothing and emits nothing. Each route declares what its handler needs
// (pages/page_routes.cpp); a handler does the rest of its checks itself.
struct PageAdmission {
  bool previews = true;      // false: events of dashboard previews are ignored
  bool reporting = false;    // the socket is noted as one that sends Spin Royale events
  bool unless_held = false;  // ignored while the guard holds the preset
  bool board_claim = false;  // ignored unless the socket holds, or now claims, the preset's board
  // Only passed on (to the host, the preset's other pages): refused at the
  // socket while the page events' way to the host has no room (page_frame.h).
  // A game's events never are.
  bool droppable = false;
  // Only the newest matters (a page's status): one that finds no room waits
  // in the place of the older one that waited, and goes on once the page is
  // read again.
  bool newest_wins = false;
};

struct PageRoute {
  std::string_view name;
  PageHandler handler;
  PageAdmission admission = {};
};

}  // namespace cv::overlay::game
