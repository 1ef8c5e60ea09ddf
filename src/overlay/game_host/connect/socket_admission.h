// Who may open a socket.io connection to the overlay server: pages that
// carry the overlay token and whose every address (Host, Origin, the auth's
// origin) names the server's own port. A page reached through a proxy or a
// port forward names another port and is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "common/json.h"
#include "runtime/channel.h"
#include "host/sidecar_message.h"
#include "net/http_message.h"
#include "socketio/socketio/namespace.h"

namespace cv {

struct SocketAuthConfig {
  std::string overlay_token;
  rt::Sender<SidecarMessage> host_tx;
  std::uint16_t port = 0;
};

namespace socket_refusal {
struct Unauthorized {};
struct Proxied { std::string reason; };  // for the host's log only, never the page
}  // namespace socket_refusal
using SocketAuthRejection = std::variant<socket_refusal::Unauthorized, socket_refusal::Proxied>;

// What the refused page sees as the connect error's message.
std::string_view rejection_text(const SocketAuthRejection& rejection);

// Fails with a reason when `value` names another port than `port` (or, when
// `required`, is missing).
std::optional<std::string> check_names_port(std::string_view label, const std::optional<std::string>& value,
                                            bool required, std::uint16_t port);

// The decision alone, without the host report.
std::optional<SocketAuthRejection> check_overlay_socket(const net::HttpRequest& request, const Json& auth,
                                                        const SocketAuthConfig& config);

// The decision, with a warning line to the host for a proxied page.
std::optional<SocketAuthRejection> authorize_overlay_socket(const net::HttpRequest& request, const Json& auth,
                                                            const SocketAuthConfig& config);

// The log line of a proxied refusal.
std::string proxied_log_line(std::string_view reason, std::uint16_t port);

sio::ConnectMiddleware overlay_socket_middleware(SocketAuthConfig config);

}  // namespace cv
