// The one channel of everything the service says to the host, as the core
// makes it: bounded by count, and by bytes for the streams only, with the
// budget of the overlay pages' whole way to the host (runtime/byte_budget.h).
#pragma once

#include <cstddef>

#include "host/sidecar_message.h"
#include "runtime/channel.h"

namespace cv {

struct HostChannelBounds {
  std::size_t lines = 1024;
  // What waits for the host's pipe, by footprint (footprint.h): past it the
  // oldest line of a stream goes (is_stream), and the writer says how many
  // once it writes again. Every other line stays, held by the count bound
  // alone, its sender waiting for room. The writer holds at most one such
  // load besides.
  std::size_t bytes = std::size_t{32} << 20;
  // What the overlay pages' events may hold together on their whole way to
  // the host: their queues, the overlay's host outbox, this channel and the
  // lines the writer has taken but not yet written. Every message in the
  // channel is charged; the pages' events that are only passed on are
  // refused once it is spent. A few MiB keep a reading host busy; what
  // waits costs about twice its weight in memory while a flood churns it
  // (ARCHITECTURE.md, "Bounds on what waits").
  std::size_t path_bytes = std::size_t{8} << 20;
};

rt::ChannelPair<SidecarMessage> make_host_channel(HostChannelBounds bounds = {});

}  // namespace cv
