// The cloud link is not part of this build yet: the task ends at once, and
// commands for it are dropped like those for a forwarder that has stopped.
#include "cloud/forwarder.h"

namespace cv {

boost::asio::awaitable<void> run_forwarder(ForwarderConfig, rt::Receiver<ForwarderCommand>,
                                           rt::Sender<SidecarMessage>,
                                           std::optional<rt::Sender<LiveEvent>>) {
  co_return;
}

}  // namespace cv
