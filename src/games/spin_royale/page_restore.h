// What a (re)connecting wheel page gets back: the stored roster with the
// match clock and pause laid over its round flags, and the settings to apply.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "common/json.h"
#include "games/spin_royale/state.h"

namespace cv {

// (settings or round rules for the page, restored document); none when the
// preset has nothing a page should restore.
std::optional<std::pair<Json, Json>> sr_write_game_state(const SpinRoyaleState& state, std::string_view token,
                                                         std::uint64_t now);
// The stored sync is an idle, non-empty wheel that sr_write_game_state would not restore.
bool sr_idle_sync_unrestorable(const SpinRoyaleState& state, std::string_view token, std::uint64_t now);

}  // namespace cv
