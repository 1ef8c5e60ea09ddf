// A game host without sockets, for driving one page-event handler at a time
// and reading what it emitted to the pages and sent to the host.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "../game_host/host_fixture.h"
#include "overlay/pages/handlers.h"
#include "routed_event.h"

namespace cv::overlay::pages::test {

using game::test::HostFixture;
using game::test::part_at;
using game::test::PageEmit;

// A host `event` message: its channel and data.
struct HostEvent {
  std::string channel;
  Json data;
  bool operator==(const HostEvent&) const = default;
};

inline constexpr std::string_view kToken = "tok";
inline constexpr std::string_view kSocket = "s1";
// Where a relay from kSocket to the other pages of kToken lands.
inline const std::string kOthers = "room:preset:tok-s1";
// Where kSocket's previews of kToken land.
inline const std::string kPreviews = "room:preset:tok:preview-s1";

class PageFixture : public HostFixture {
 public:
  // Page kSocket connected as a page of kToken, so the board claim knows it.
  explicit PageFixture(std::size_t host_capacity = 1024) : HostFixture(1'700'000'000'000ULL, host_capacity) {
    state().sr_socket_keys.insert_or_assign(std::string(kSocket), game::SrSocketKey{std::string(kToken), "d:page"});
  }

  // Runs `handler` for one event of page kSocket of preset `token`, behind its route's admission.
  void send(PageHandler handler, std::string name, Json payload, std::string_view token = kToken) {
    PageEvent event{std::string(token), std::string(kSocket), false, std::move(name), std::move(payload)};
    run(routed(state(), handler, std::move(event)));
  }

  std::vector<HostEvent> host_events() {
    std::vector<HostEvent> out;
    for (auto& message : host_messages()) {
      if (auto* event = std::get_if<report::Event>(&message)) out.push_back({event->channel, event->data});
    }
    return out;
  }
};

}  // namespace cv::overlay::pages::test
