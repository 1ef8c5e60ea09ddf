// About how much memory the values that wait in the core's queues hold, so
// queues fed from outside can be bounded by bytes as well as by count: each
// by common/record_size.h's measure, as plain functions a byte bound takes.
#pragma once

#include <cstddef>

#include "cloud/forwarder.h"
#include "common/live_event.h"
#include "host/sidecar_message.h"
#include "overlay/overlay_command.h"

namespace cv {

std::size_t footprint(const SidecarMessage& message);
std::size_t footprint(const ForwarderCommand& command);
std::size_t footprint(const OverlayCommand& command);
std::size_t footprint(const LiveEvent& event);

}  // namespace cv
