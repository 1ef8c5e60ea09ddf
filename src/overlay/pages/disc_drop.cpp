#include "overlay/pages/handlers.h"

namespace cv::overlay::pages {

// Skeleton: filled in by the page-event work.
Handler on_disc_drop_participants(State&, PageEvent) { co_return; }
Handler on_disc_drop_skip_timer(State&, PageEvent) { co_return; }
Handler on_disc_drop_ball_event(State&, PageEvent) { co_return; }
Handler on_disc_drop_player_sync(State&, PageEvent) { co_return; }
Handler on_disc_drop_round_ended(State&, PageEvent) { co_return; }
Handler on_disc_drop_respawn(State&, PageEvent) { co_return; }
Handler on_disc_drop_instant_win(State&, PageEvent) { co_return; }

}  // namespace cv::overlay::pages
