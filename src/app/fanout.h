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

// Lenient integer reading of a gift field: integers, numbers cut toward zero
// and saturated, trimmed decimal texts; nothing for anything else.
std::optional<std::int64_t> json_as_i64(const Json* value);

// true, a non-zero i64 integer, "1", or "true" in any letter case.
bool json_truthy(const Json* value);

// Whether a gift event fires its relay bindings, and for whom.
struct GiftFiring {
  std::uint64_t gift_id;
  std::string viewer;
};
std::optional<GiftFiring> gift_firing(const LiveEvent& event);

boost::asio::awaitable<void> fan_out(CoreState& core, LiveEvent event);
boost::asio::awaitable<void> fan_out_forwarded(CoreState& core, std::string event_type, Json data);

}  // namespace cv
