// The last wait of the core's shutdown: the components it started end, and
// the writer of the host's output with them, within the drain bound.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>

#include "app/core_state.h"
#include "runtime/wake.h"

namespace cv {

// Waits until the overlay server (if one was started) has ended, its saves
// flushed, then lets go of the core's link to its events, which holds an
// outbound sender for its drop reports; then waits until the writer is done
// (`writer_done`), which it is once the last outbound sender has gone. Both
// waits end at `deadline`; the events go only after the server has ended:
// closing them sooner would end the server before the commands queued
// ahead of its Shutdown. After the end of input or the shutdown command
// (`core.ending` draining, no interrupt), the wait for the writer goes on
// past the deadline while the host takes what it is given, and ends as
// soon as the host has left a write waiting the drain bound. True when the
// writer is done.
boost::asio::awaitable<bool> await_components_end(CoreState& core, rt::Wake& writer_done,
                                                  std::chrono::steady_clock::time_point deadline);

}  // namespace cv
