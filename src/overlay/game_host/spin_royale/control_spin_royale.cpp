// Game controls of Spin Royale on its engine state. The engine's operations
// do the work; this maps the host's command onto them with the values the
// control frame read from the command, with no wait.
#include <utility>

#include "games/spin_royale/control.h"
#include "overlay/game_host/commands/control_games.h"

namespace cv::overlay::game {

SpinRoyaleOutputs spin_royale_control(SpinRoyaleState& game, const ControlFrame& f) {
  const std::string_view method = f.method;
  if (!f.token.empty()) sr_preset(game, f.token).host_named = true;
  // A start takes the command's "settings", not the whole command.
  if (method == "startMatch") return start_match(game, f.token, f.settings, f.now);
  if (method == "startAnotherRound") return start_another_round(game, f.token, f.settings, f.now);
  if (method == "pauseMatch") return sr_pause_match(game, f.token, 0, false);
  if (method == "resumeMatch") return sr_resume_match(game, f.token);
  if (method == "endMatch") return sr_end_match(game, f.token, f.now);
  if (is_reset_method(method)) return sr_reset(game, f.token, f.now);
  if (method == "endAll") return sr_end_all(game, f.now);
  if (method == "pauseAll") return sr_pause_all(game, f.now);
  if (method == "resumeAll") return sr_resume_all(game, f.now);
  // The frame's reading of "seconds" and "count" (integers only: 30.0 is 0)
  // is the host's rule for every game.
  if (method == "addTime") return sr_add_time(game, f.token, f.seconds);
  if (method == "markMatchEnded") {
    sr_mark_match_ended(game, f.token, f.now);
  } else if (method == "updateSettings") {
    sr_update_settings(game, f.token, f.settings, f.now);
  } else if (method == "setParticipantCount") {
    sr_set_participant_count(game, f.token, f.count);
  }
  return {};
}

}  // namespace cv::overlay::game
