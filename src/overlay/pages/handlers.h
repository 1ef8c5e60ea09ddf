// The page-event handlers, one file per game under pages/.
#pragma once

#include "overlay/game_host/page_way/page_event.h"

namespace cv::overlay::pages {

using Handler = boost::asio::awaitable<void>;
using State = game::OverlayServerState;
using game::page_live;
using game::PageEvent;
using game::PageAdmission;
using game::PageHandler;
using game::PageRoute;

// throne_king.cpp
Handler on_throne_claimed(State& state, PageEvent event);
Handler on_throne_instant_win(State& state, PageEvent event);
// guess_the_number.cpp
Handler on_guess_gift_received(State& state, PageEvent event);
Handler on_guess_instant_win(State& state, PageEvent event);
Handler on_guess_round_ended(State& state, PageEvent event);
// battle_score.cpp
Handler on_battle_request_state(State& state, PageEvent event);
// overlay_status.cpp
Handler on_overlay_audio_alert(State& state, PageEvent event);
Handler on_overlay_sound_effect(State& state, PageEvent event);
Handler on_overlay_status(State& state, PageEvent event);
// disc_drop.cpp
Handler on_disc_drop_participants(State& state, PageEvent event);
// Sets the time left to 0 in the join or buyback phase; in other phases of an active match the
// timers stay as they are.
Handler on_disc_drop_skip_timer(State& state, PageEvent event);
// Serves several routes, so it relays under the name the event came in with; the match itself is
// not touched.
Handler on_disc_drop_ball_event(State& state, PageEvent event);
Handler on_disc_drop_player_sync(State& state, PageEvent event);
// Updates the match and decides the outputs before the first wait, so an event handled during the
// relay meets the updated match.
Handler on_disc_drop_round_ended(State& state, PageEvent event);
// Adds an entry only during buyback, 2 becoming 3 and a missing player starting at 1, but relays
// the event regardless.
Handler on_disc_drop_respawn(State& state, PageEvent event);
// A report without a usable winner still ends an active match, with no survivors and a null
// winnerId.
Handler on_disc_drop_instant_win(State& state, PageEvent event);
// spin_royale/
Handler on_sr_participants(State& state, PageEvent event);
Handler on_sr_player_sync(State& state, PageEvent event);
Handler on_sr_page_patched(State& state, PageEvent event);
Handler on_sr_round_ended(State& state, PageEvent event);
Handler on_sr_instant_win(State& state, PageEvent event);
Handler on_sr_match_end(State& state, PageEvent event);
Handler on_sr_spin_request(State& state, PageEvent event);
Handler on_sr_spin(State& state, PageEvent event);
Handler on_sr_restore_result(State& state, PageEvent event);

}  // namespace cv::overlay::pages
