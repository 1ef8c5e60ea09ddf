// Notices that may go out at most once in so many milliseconds under a key
// (a preset's finding, the page queues' drop lines). The keys share the map
// of the live intake's last-event records, held to the same cap with the
// same oldest-first rule, so neither cuts the other's keys short.
#pragma once

#include <cstdint>
#include <string_view>

#include "overlay/game_host/state.h"

namespace cv::overlay::game {

// Claims `key` at `now` and returns 0, or returns how many milliseconds are
// left until it may be claimed (a notice went out under it less than
// `every_ms` ago), and claims nothing.
std::int64_t claim_notice(OverlayServerState& state, std::string_view key, std::uint64_t now, std::int64_t every_ms);

}  // namespace cv::overlay::game
