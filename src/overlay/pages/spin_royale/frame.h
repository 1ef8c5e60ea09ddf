// What the Spin Royale page events share beyond the checks of their routes
// (page_routes.cpp): the bound on the presets that pages can give Spin Royale
// state to, and the notices and stand-downs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "overlay/pages/handlers.h"

namespace cv::overlay::pages {

// Presets whose Spin Royale state pages made (syncs, history, round marks,
// recent winners, winner chat windows): past this many, the least recently
// reporting preset that is not the host's own loses it.
inline constexpr std::size_t kSrMaxPagePresets = 256;

// A page socket as the Spin Royale tasks keep it beyond its event: its id
// and its disconnect mark.
struct SrPage {
  std::string id;
  std::shared_ptr<const std::atomic<bool>> gone;
  bool live() const { return !gone || !gone->load(); }
};
inline SrPage sr_page_of(const PageEvent& event) { return SrPage{event.socket_id, event.gone}; }

// Takes the notice `key` for now; false when one went out less than
// `every_ms` ago (a time in the future counts as recent). The shared notice
// map is pruned of keys older than every notice period.
bool claim_sr_notice(State& state, const std::string& key, std::uint64_t now, std::int64_t every_ms);

// Queues a stand-down for the next drain, the engine's queue bound kept.
void queue_sr_standdown(SpinRoyaleState& sr, std::string_view token, std::string reason);

// Notes a Spin Royale page event of the preset before it writes state keyed
// by the preset; drops the state of the least recently reporting presets
// beyond kSrMaxPagePresets.
void note_sr_page_preset(State& state, std::string_view token, std::uint64_t now);

// Relays the payload unchanged to the preset's dashboard previews.
Handler relay_to_previews(State& state, const PageEvent& event);

}  // namespace cv::overlay::pages
