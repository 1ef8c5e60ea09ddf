// About how much memory a value that waits in a queue holds, so queues fed
// from outside can be bounded by bytes as well as by count. An estimate:
// strings by their capacity, JSON nodes by their size and their containers'
// overhead.
#pragma once

#include <cstddef>

#include "cloud/forwarder.h"
#include "common/json.h"
#include "common/live_event.h"
#include "host/sidecar_message.h"
#include "overlay/overlay_command.h"

namespace cv {

std::size_t footprint(const Json& value);
std::size_t footprint(const SidecarMessage& message);
std::size_t footprint(const ForwarderCommand& command);
std::size_t footprint(const OverlayCommand& command);
std::size_t footprint(const LiveEvent& event);

}  // namespace cv
