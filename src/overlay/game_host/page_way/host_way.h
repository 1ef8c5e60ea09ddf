// The budget of the page events' way to the host: how many of the events
// that are only passed on may be on their way, every page's together, and
// what they may hold (the soft bounds, and the reserve past them).
#pragma once

#include <cstddef>

#include "overlay/game_host/page_way/host_outbox.h"

namespace cv::overlay::game {

struct OverlayServerState;

// What the page events that are only passed on may hold on their way to
// the host, every page's together: at most kPageWayEvents of them within
// the budget (the soft bounds). A page with nothing of its own on the way,
// and a page's status that waited for room, may go past those by a fixed
// reserve, so a quiet page is not shut out by another's flood; the reserve
// too is shared by every page. Even spent to the last, the soft bounds and
// the reserve stay within the host outbox's bounds (and so within the host
// channel's): a page flood never makes either drop anything.
inline constexpr std::size_t kPageWayEvents = 256;
inline constexpr std::size_t kPageWayReserveEvents = 256;
inline constexpr std::size_t kPageWayReserveBytes = std::size_t{4} << 20;
static_assert(kPageWayEvents + kPageWayReserveEvents <= HostOutboxLimits{}.count / 2);

// Whether `bytes` more of what is only passed on may set out for the host
// within the soft bounds: fewer than kPageWayEvents on the way, the outbox
// within half its bounds, the host channel takes them behind everything the
// page queues hold without its byte bound letting older messages go, and
// the budget of the way has them. Any thread; only a hint, as the others
// go on.
bool host_way_has_room(const OverlayServerState& state, std::size_t bytes);
// Takes `bytes` of the budget for one more event that is only passed on,
// when the way has room for it: within the soft bounds, or, with `reserve`,
// within the reserve past them, which also needs the outbox to have room
// for every page event on the way besides the ones it holds. Any thread.
bool take_host_way(OverlayServerState& state, std::size_t bytes, bool reserve);

}  // namespace cv::overlay::game
