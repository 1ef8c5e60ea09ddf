// Which loopback port the overlay server listens on. Overlay pages carry the
// port in their address, so the server prefers the port it used last time
// (kept in a small file per overlay token) to survive a restart.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "overlay/http/env_lookup.h"

namespace cv {

inline constexpr std::uint16_t kOverlayPortFirst = 4137;
inline constexpr std::uint16_t kOverlayPortLast = 4150;
// One wait before each bind round; every port busy in all of them gives up.
inline constexpr std::array<unsigned, 5> kBindRoundDelaysMs{0, 250, 500, 1000, 2000};

inline constexpr std::string_view kPortScanExhausted =
    "overlay_server_down: port scan 4137-4150 exhausted; OBS overlays and local games are unavailable";

std::optional<std::filesystem::path> local_overlay_port_path(std::string_view overlay_token,
                                                             const EnvLookup& env = process_env);
// The remembered port's text: white space around it, one optional '+', then
// decimal digits up to 65535.
std::optional<std::uint16_t> parse_remembered_port(std::string_view text);
std::optional<std::uint16_t> read_local_overlay_port(std::string_view overlay_token,
                                                     const EnvLookup& env = process_env);
// Rewrites the file unless it already names `port`; failures are ignored.
void remember_overlay_port(std::string_view overlay_token, std::uint16_t port,
                           const EnvLookup& env = process_env);

// The configured port wins; otherwise the remembered one.
std::optional<std::uint16_t> preferred_overlay_port(std::optional<std::uint16_t> configured,
                                                    std::string_view overlay_token,
                                                    const EnvLookup& env = process_env);
// Ports to try in one round: the preferred one first when it lies in the
// range, then the rest of the range in order.
std::vector<std::uint16_t> overlay_port_candidates(std::optional<std::uint16_t> preferred);

}  // namespace cv
