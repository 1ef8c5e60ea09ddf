// The frame of the Spin Royale page events: the reporting mark, the held
// preset and the board claim, and the bound on the presets that pages can
// give Spin Royale state to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "overlay/pages/handlers.h"

namespace cv::overlay::pages {

// Presets whose Spin Royale state pages made (syncs, history, round marks,
// recent winners, winner chat windows): past this many, the least recently
// reporting preset without a match loses it.
inline constexpr std::size_t kSrMaxPagePresets = 256;

// The socket has sent Spin Royale page events; kept only while it is connected.
void note_reporting_socket(State& state, const PageEvent& event);

// Whether the event may act on its preset: not while the preset is held,
// and only from the page that holds the preset's board.
bool sr_may_act(State& state, const PageEvent& event);

// Notes a Spin Royale page event of the preset before it writes state keyed
// by the preset; drops the state of the least recently reporting presets
// beyond kSrMaxPagePresets.
void note_sr_page_preset(State& state, std::string_view token, std::uint64_t now);

// Relays the payload unchanged to the preset's dashboard previews.
Handler relay_to_previews(State& state, const PageEvent& event);

}  // namespace cv::overlay::pages
