// PageIo over the overlay server's socket.io namespace "/".
#pragma once

#include <memory>

#include "net/strand.h"
#include "overlay/game_host/page_io.h"
#include "overlay/game_host/page_way/missed_relays.h"
#include "socketio/socketio/server.h"

namespace cv::overlay::game {

// `owner` holds the strand and the server; once it has gone every call
// returns at once and reaches nobody.
//
// What the game decides (every emit but the two below) reaches each page or
// closes it (engineio::Delivery::Must): a page that cannot take it reconnects
// and is sent the games as they stand, so it never goes on showing an older
// state than its neighbours. A page's event relayed to the other pages of
// its preset (emit_room_except) is dropped for a page with no room for it,
// and, while it waits, for a page that has stopped reading once the pages'
// buffers together pass their bound, or for the pages that hold the most
// past four times it (engineio::Delivery::Droppable); the
// relays a page missed are counted in `missed` (the shed ones through the
// server's sio::Server::on_packets_shed, which the caller points there).
// The live events (emit_all_except_room) are dropped for a page with no
// room for them (engineio::Delivery::Optional).
std::shared_ptr<PageIo> make_socket_page_io(std::weak_ptr<void> owner, net::Strand& strand, sio::Server& server,
                                            std::shared_ptr<MissedRelays> missed);

}  // namespace cv::overlay::game
