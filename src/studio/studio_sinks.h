// Where the studio tasks deliver their output: live events to the core's
// live-event channel, reports to the outbound channel. Both wait for room.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>

#include "common/live_event.h"
#include "host/sidecar_message.h"

namespace cv {

// Answers false once the receiving side has gone away. Beware: g++ 12
// mishandles by-value class parameters of coroutine lambdas; a sink written as
// a lambda should do its work in a coroutine that is not the lambda itself.
using LiveSink = std::function<boost::asio::awaitable<bool>(LiveEvent)>;
using ReportSink = std::function<boost::asio::awaitable<void>(SidecarMessage)>;

}  // namespace cv
