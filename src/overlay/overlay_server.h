// Entry of the overlay server task, started once by the core's configure.
// `events` and `commands` share one wake (make_channel(capacity, wake)), so
// the server waits on both at once.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "common/live_event.h"
#include "runtime/channel.h"
#include "host/sidecar_message.h"
#include "overlay/overlay_command.h"

namespace cv {

boost::asio::awaitable<void> run_overlay_server(OverlayConfig config,
                                                rt::Receiver<LiveEvent> events,
                                                rt::Receiver<OverlayCommand> commands,
                                                rt::Sender<SidecarMessage> out);

}  // namespace cv
