#include "overlay/game_host/page_way/page_admission.h"

#include "overlay/game_host/spin_royale/sr_guard.h"

namespace cv::overlay::game {

bool page_event_admitted(OverlayServerState& state, const PageAdmission& admission, const PageEvent& event) {
  if (!admission.previews && event.preview) return false;
  // The silent-token-holder check reads the mark; the disconnect cleanup runs
  // after the socket is marked gone, so a gone socket is never noted.
  if (admission.reporting && page_live(event)) state.sr_reporting_sockets.insert(event.socket_id);
  if (admission.unless_held && is_preset_quarantined(state, event.token)) return false;
  if (admission.board_claim && sr_claim_board(state, event.token, event.socket_id) == BoardClaim::Refused) return false;
  return true;
}

}  // namespace cv::overlay::game
