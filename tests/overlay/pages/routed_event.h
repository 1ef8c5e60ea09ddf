// Runs a page-event handler as the page frame does: behind the admission of
// the route that pairs the event's name with that handler.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>

#include "overlay/game_host/page_way/page_admission.h"
#include "overlay/pages/handlers.h"
#include "overlay/pages/page_routes.h"

namespace cv::overlay::pages::test {

inline boost::asio::awaitable<void> routed(game::OverlayServerState& state, PageHandler handler, PageEvent event) {
  const auto routes = page_routes();
  const auto route = std::find_if(routes.begin(), routes.end(), [&](const PageRoute& r) {
    return r.name == event.name && r.handler == handler;
  });
  if (route == routes.end()) {
    ADD_FAILURE() << "no route takes " << event.name << " to this handler";
    co_return;
  }
  if (game::page_event_admitted(state, route->admission, event)) co_await handler(state, std::move(event));
}

}  // namespace cv::overlay::pages::test
