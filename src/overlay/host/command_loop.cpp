#include "overlay/host/command_loop.h"

namespace cv::overlay::host {

// Skeleton: filled in by the start-up and command-loop work.
boost::asio::awaitable<void> run_command_loop(HostPtr, rt::Receiver<LiveEvent>, rt::Receiver<OverlayCommand>,
                                              std::function<boost::asio::awaitable<void>()>) {
  co_return;
}

}  // namespace cv::overlay::host
