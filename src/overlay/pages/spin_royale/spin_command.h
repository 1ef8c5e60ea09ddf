// The one way a spin command reaches a page of a Spin Royale preset. The
// guard's hold is read at the moment the command is decided: a held
// preset's pages get no spin, and no pick is drawn for them. Work that
// waited (a deferred request's retry, a parked copy, a re-check after a
// verdict) asks again here before it draws, and drops itself when held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "games/snapshots.h"
#include "overlay/pages/handlers.h"

namespace cv::overlay::pages {

// Whether the preset's pages may be sent a spin, or have a pick drawn for them, now.
bool sr_spins_open(State& state, std::string_view token);

// Sends the page the spin command (with the pick, when there is one) unless
// the preset is held; false when it was not sent.
bool send_sr_spin(State& state, std::string_view token, const std::string& socket_id, std::uint64_t now,
                  const std::optional<Pick>& pick);

}  // namespace cv::overlay::pages
