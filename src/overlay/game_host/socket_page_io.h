// PageIo over the overlay server's socket.io namespace "/".
#pragma once

#include <memory>

#include "net/strand.h"
#include "overlay/game_host/page_io.h"
#include "socketio/socketio/server.h"

namespace cv::overlay::game {

// `owner` holds the strand and the server; once it has gone every call
// returns at once and reaches nobody.
std::shared_ptr<PageIo> make_socket_page_io(std::weak_ptr<void> owner, net::Strand& strand, sio::Server& server);

}  // namespace cv::overlay::game
