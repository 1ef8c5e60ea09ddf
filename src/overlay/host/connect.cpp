#include "overlay/host/connect.h"

namespace cv::overlay::host {

// Skeleton: filled in by the socket work.
void accept_overlay_socket(const HostPtr&, const std::shared_ptr<sio::Socket>&) {}

}  // namespace cv::overlay::host
