// The wheel's entries view ("spinRoyale:entries" to the preset's entries
// room) and the settings the overlay shows beside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace cv {

// Slices, queue and players still gathering coins, with the round's totals.
Json build_spin_entries(const Json& doc, std::string_view token, std::uint64_t now);

// The "entries" + upper-case letter keys of a settings object; none when not an object.
std::optional<Json> sr_entries_settings_subset(const Json& settings);
// "boardStyle" as a JSON string; none when settings is no object or lacks it.
std::optional<Json> sr_board_style(const Json& settings);
// "srentries:{token}".
std::string srentries_room(std::string_view token);

}  // namespace cv
