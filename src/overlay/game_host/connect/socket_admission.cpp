/*
 * Decides at the handshake whether a socket may connect. The middleware runs the check for each
 * handshake and turns a refusal into a connect error, while the authorizing step between them
 * reports proxied refusals to the host. Throughout, an empty optional means no objection, and the
 * first objection found ends the check.
 */
#include "overlay/game_host/connect/socket_admission.h"

#include "common/lenient_json.h"
#include "overlay/http/token_compare.h"
#include "overlay/http/url_port.h"

namespace cv {
namespace {

// The desktop application's own pages come from this origin; it names no port.
constexpr std::string_view kAppOrigin = "app://corvantis";
constexpr std::string_view kProxiedOpening = "[OverlayServer] refused a socket reached via proxy:";

}  // namespace

std::string_view rejection_text(const SocketAuthRejection& rejection) {
  return std::holds_alternative<socket_refusal::Unauthorized>(rejection) ? "unauthorized" : "proxied";
}

// With the server on port 4000, a Host naming 8080 gives "Host names port 8080". A value whose
// port can't be read is refused even when the value is optional; only an absent one may pass.
std::optional<std::string> check_names_port(std::string_view label, const std::optional<std::string>& value,
                                            bool required, std::uint16_t port) {
  if (!value) {
    if (required) return "no " + std::string(label) + " header";
    return std::nullopt;
  }
  auto named = url_port(*value);
  if (!named) return std::string(label) + " unparseable: " + *value;
  if (*named != port) return std::string(label) + " names port " + std::to_string(*named);
  return std::nullopt;
}

std::optional<SocketAuthRejection> check_overlay_socket(const net::HttpRequest& request, const Json& auth,
                                                        const SocketAuthConfig& config) {
  const std::string* token = lenient::find_text(auth, "desktopToken");
  // The token comes before the ports, so a page without the right one learns only "unauthorized"
  // and causes no log line. An empty token is refused without being compared.
  if (!token || token->empty() || !overlay_token_matches(*token, config.overlay_token)) {
    return socket_refusal::Unauthorized{};
  }
  auto proxied = [](std::string reason) -> SocketAuthRejection { return socket_refusal::Proxied{std::move(reason)}; };
  if (auto reason = check_names_port("Host", header_text(request, "host"), true, config.port)) {
    return proxied(std::move(*reason));
  }
  auto origin = header_text(request, "origin");
  // An absent Origin also differs from the application's, but then passes the port check because
  // it isn't required there.
  if (origin != kAppOrigin) {
    if (auto reason = check_names_port("Origin", origin, false, config.port)) return proxied(std::move(*reason));
  }
  std::optional<std::string> auth_origin;
  if (const std::string* o = lenient::find_text(auth, "origin")) auth_origin = *o;
  if (auto reason = check_names_port("auth.origin", auth_origin, false, config.port)) {
    return proxied(std::move(*reason));
  }
  return std::nullopt;
}

std::string proxied_log_line(std::string_view reason, std::uint16_t port) {
  // Pins the opening's length: changing its text to another length stops the build until this
  // number is changed too.
  static_assert(kProxiedOpening.size() == 51);
  return std::string(kProxiedOpening) + " " + std::string(reason) + " (127.0.0.1:" + std::to_string(port) + ")";
}

std::optional<SocketAuthRejection> authorize_overlay_socket(const net::HttpRequest& request, const Json& auth,
                                                            const SocketAuthConfig& config) {
  auto rejection = check_overlay_socket(request, auth, config);
  if (rejection) {
    if (auto* p = std::get_if<socket_refusal::Proxied>(&*rejection)) {
      // The send's result is not looked at, so the refusal stands whether or not the host gets the
      // line.
      config.host_tx.try_send(report::Log{"warn", proxied_log_line(p->reason, config.port)});
    }
  }
  return rejection;
}

sio::ConnectMiddleware overlay_socket_middleware(SocketAuthConfig config) {
  // The closure owns its config, because it outlives this call and reads the config at every
  // handshake.
  return [config = std::move(config)](const sio::Handshake& handshake) -> std::optional<sio::ConnectError> {
    auto rejection = authorize_overlay_socket(*handshake.request, handshake.auth, config);
    if (!rejection) return std::nullopt;
    return sio::ConnectError{std::string(rejection_text(*rejection)), Json()};
  };
}

}  // namespace cv
