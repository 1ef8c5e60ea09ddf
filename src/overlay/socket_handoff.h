// The seam between the socket.io layer and the game host: every overlay
// socket that passed admission and joined namespace "/" arrives here.
#pragma once

#include <memory>

#include "socketio/socketio/socket.h"

namespace cv {

void hand_over_overlay_socket(const std::shared_ptr<sio::Socket>& socket);

}  // namespace cv
