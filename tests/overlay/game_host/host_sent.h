// What one host coroutine sent: the page emits, the host `event`s and the
// cloud requests, with the "overlay:state" pushes of Coin Match left out where a test is about
// the game's own emits.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "host_fixture.h"

namespace cv::overlay::game::test {

struct HostEvent {
  std::string channel;
  Json data;
  bool operator==(const HostEvent&) const = default;
};

struct Sent {
  std::vector<PageEmit> pages;
  std::vector<HostEvent> host;
  std::vector<report::CloudVouchRequest> cloud;
};

inline void PrintTo(const HostEvent& e, std::ostream* os) { *os << e.channel << " " << e.data.dump(); }

// Runs `body` and takes everything sent since the last take.
inline Sent run_and_take(HostFixture& host, asio::awaitable<void> body, bool without_overlay_state = true) {
  host.run(std::move(body));
  Sent sent;
  for (PageEmit& e : host.pages().take()) {
    if (without_overlay_state && e.event == "overlay:state") continue;
    sent.pages.push_back(std::move(e));
  }
  for (SidecarMessage& m : host.host_messages()) {
    if (auto* event = std::get_if<report::Event>(&m)) sent.host.push_back(HostEvent{event->channel, event->data});
    if (auto* request = std::get_if<report::CloudVouchRequest>(&m)) sent.cloud.push_back(std::move(*request));
  }
  return sent;
}

inline std::vector<std::string> event_names(const std::vector<PageEmit>& emits) {
  std::vector<std::string> names;
  for (const PageEmit& e : emits) names.push_back(e.event);
  return names;
}

}  // namespace cv::overlay::game::test
