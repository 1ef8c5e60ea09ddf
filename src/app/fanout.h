// Every live event goes, in this order, to the host, the gift relay, the
// overlay server and the cloud forwarder.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/live_event.h"
#include "app/core_state.h"

namespace cv {

// Whether a gift event fires its relay bindings, and for whom.
struct GiftFiring {
  std::uint64_t gift_id;
  std::string viewer;
};
std::optional<GiftFiring> gift_firing(const LiveEvent& event);

// The host's copy joins `core.host_batch`; it is handed on at once when the
// event goes anywhere else too.
boost::asio::awaitable<void> fan_out(CoreState& core, LiveEvent event);
// Hands the gathered host lines on: written at once when the output allows,
// otherwise sent to the writer.
boost::asio::awaitable<void> flush_host_batch(CoreState& core);
boost::asio::awaitable<void> fan_out_forwarded(CoreState& core, std::string event_type, Json data);

}  // namespace cv
