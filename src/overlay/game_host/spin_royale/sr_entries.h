// The Spin Royale entries view: one row per viewer of the preset's wheel,
// with their entries and coins, built from the latest report of the wheel
// page, and the settings the view shows beside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/json.h"
#include "overlay/game_host/state.h"

namespace cv::overlay::game {

// At most this many rows go out; the totals count every row.
inline constexpr std::size_t kSrEntriesMaxRows = 100;

// The "spinRoyale:entries" payload of the preset at `now`, from
// overlay_counts and spin_royale.
Json sr_board_payload(OverlayServerState& state, std::string_view token, std::uint64_t now);

// The "spinRoyale:entriesSettings" payload: the entries keys of the cached
// settings (else of the match settings) and the board style; none when
// neither has any.
std::optional<Json> sr_entries_settings_payload(OverlayServerState& state, std::string_view token);

}  // namespace cv::overlay::game
