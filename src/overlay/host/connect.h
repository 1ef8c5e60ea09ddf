// A socket that passed admission: its page-event handlers and disconnect
// handler are registered at once, on the socket strand, before anything
// waits; the connect steps (rooms, presence, initial state) then run as a
// task of the game host.
#pragma once

#include <memory>

#include "overlay/host/state.h"
#include "socketio/socketio/socket.h"

namespace cv::overlay::host {

// Call on the socket strand, from the namespace's connect handler.
void accept_overlay_socket(const HostPtr& state, const std::shared_ptr<sio::Socket>& socket);

}  // namespace cv::overlay::host
