// A socket that passed admission: its page-event handlers and disconnect
// handler are registered at once, on the socket strand, before anything
// waits; the connect steps (rooms, presence, initial state) then run as a
// task of the game host.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json.h"
#include "overlay/game_host/connect/presence.h"
#include "overlay/game_host/page_way/page_event.h"
#include "overlay/game_host/state.h"
#include "socketio/socketio/socket.h"

namespace cv::overlay::game {

// What a connecting socket says of itself in its auth payload. Members of
// another type than expected count as absent.
struct ConnectAuth {
  std::string token;                   // "presetToken" when a non-empty text, else "token", else empty
  bool entries_view = false;           // "view" is "sr-entries"
  bool preview = false;                // "dashboardPreview" is the boolean true
  std::optional<std::string> board;    // "board" as a canonical game key
  std::uint64_t sr_picks = 0;          // "srPicks" as an unsigned integer, else 0
  std::optional<std::string> sr_doc;   // "srDoc" trimmed, when 1 to 64 bytes
};

// The key under which a page's Spin Royale picks are kept: its document
// ("d:{srDoc}") when it names one, else its socket ("s:{socket id}").
std::string sr_picks_key(const ConnectAuth& auth, std::string_view socket_id);

ConnectAuth read_connect_auth(const Json& auth);

// Call on the socket strand, from the namespace's connect handler; an
// overlay page's events go to `routes`.
void accept_overlay_socket(const StatePtr& state, const std::shared_ptr<sio::Socket>& socket,
                           std::span<const PageRoute> routes);

// The connect steps of an overlay page or preview, started by
// accept_overlay_socket once the socket's handlers are in place.
boost::asio::awaitable<void> connect_overlay_page(StatePtr state, std::shared_ptr<PageSocket> page, ConnectAuth auth);

// The connect of an entries view of preset `token` (none: every preset's),
// started by accept_overlay_socket once the socket joined its rooms.
boost::asio::awaitable<void> connect_entries_view(StatePtr state, std::string socket_id, std::string token);

// What a page that reloads mid-game needs to continue: the running games of
// its preset sent to the socket; true when a game was restored.
bool restore_running_games(OverlayServerState& state, const std::string& socket_id, const std::string& token);

}  // namespace cv::overlay::game
