// The overlay server is not part of this build yet: the task ends at once,
// which the core treats like a server that has stopped.
#include "overlay/overlay_server.h"

namespace cv {

boost::asio::awaitable<void> run_overlay_server(OverlayConfig, rt::Receiver<LiveEvent>,
                                                rt::Receiver<OverlayCommand>,
                                                rt::Sender<SidecarMessage>) {
  co_return;
}

}  // namespace cv
