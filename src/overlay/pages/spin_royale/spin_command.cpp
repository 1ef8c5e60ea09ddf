/*
 * Reads the preset's quarantine again at send time, so a hold set after the pick was drawn still
 * stops the command to that one socket.
 */
#include "overlay/pages/spin_royale/spin_command.h"

#include "games/page_events.h"
#include "games/spin_royale/spin_royale.h"

namespace cv::overlay::pages {

bool sr_spins_open(State& state, std::string_view token) { return !game::is_preset_quarantined(state, token); }

bool send_sr_spin(State& state, std::string_view token, const std::string& socket_id, std::uint64_t now,
                  const std::optional<Pick>& pick) {
  if (!sr_spins_open(state, token)) return false;
  // Without a pick the command still goes out.
  state.pages->emit_socket(socket_id, std::string(game_events::kOverlayControl),
                           sr_spin_command(now, pick, random_wheel_rotation()));
  return true;
}

}  // namespace cv::overlay::pages
