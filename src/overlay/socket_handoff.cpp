// No game host yet: an admitted socket stays connected and hears the
// server's broadcasts, nothing more.
#include "overlay/socket_handoff.h"

namespace cv {

void hand_over_overlay_socket(const std::shared_ptr<sio::Socket>&) {}

}  // namespace cv
