// Whether a studio page holds a usable live feed, and of which room, looked at
// without installing anything.
#pragma once

#include <cstdint>

#include "host/sidecar_message.h"
#include "studio/devtools.h"

namespace cv {

// A probed page whose feed is present, non-empty and fresh.
bool native_feed_usable(const Json& reply);

Awaitable<report::NativeProbe> probe_native(std::uint64_t id);

}  // namespace cv
