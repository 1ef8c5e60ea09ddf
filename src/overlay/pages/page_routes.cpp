#include "overlay/pages/page_routes.h"

#include <array>

#include "games/page_events.h"
#include "overlay/pages/handlers.h"

namespace cv::overlay::pages {
namespace {

namespace ev = game_events;

constexpr std::array kRoutes{
    PageRoute{"spinRoyale:participants", on_sr_participants},
    PageRoute{"spinRoyale:participants:update", on_sr_participants},
    PageRoute{ev::kSrSpin, on_sr_spin},
    PageRoute{"spinRoyale:timerTick", on_sr_spin},
    PageRoute{"spinRoyale:newCharacterUnlock", on_sr_spin},
    PageRoute{ev::kSrPlayerSync, on_sr_player_sync},
    PageRoute{ev::kSrPagePatched, on_sr_page_patched},
    PageRoute{ev::kSrRoundEnded, on_sr_round_ended},
    PageRoute{ev::kSrInstantWin, on_sr_instant_win},
    PageRoute{ev::kSrSpinRequest, on_sr_spin_request},
    PageRoute{"spinRoyale:restoreResult", on_sr_restore_result},
    PageRoute{ev::kSrMatchEnd, on_sr_match_end},
    PageRoute{"throne:claimed", on_throne_claimed},
    PageRoute{"throne:instantWin", on_throne_instant_win},
    PageRoute{"guess:giftReceived", on_guess_gift_received},
    PageRoute{"guess:instantWin", on_guess_instant_win},
    PageRoute{"guess:roundEnded", on_guess_round_ended},
    PageRoute{"discDrop:participants", on_disc_drop_participants},
    PageRoute{"discDrop:participants:update", on_disc_drop_participants},
    PageRoute{"discDrop:skipTimer", on_disc_drop_skip_timer},
    PageRoute{"discDrop:ballSettled", on_disc_drop_ball_event},
    PageRoute{"discDrop:allBallsSettled", on_disc_drop_ball_event},
    PageRoute{"discDrop:roundStarted", on_disc_drop_ball_event},
    PageRoute{ev::kDiscDropPlayerSync, on_disc_drop_player_sync},
    PageRoute{ev::kDiscDropRoundEnded, on_disc_drop_round_ended},
    PageRoute{ev::kDiscDropRespawn, on_disc_drop_respawn},
    PageRoute{"discDrop:instantWin", on_disc_drop_instant_win},
    PageRoute{"battle:requestState", on_battle_request_state},
    PageRoute{"overlay:audioAlert", on_overlay_audio_alert},
    PageRoute{ev::kOverlaySoundEffect, on_overlay_sound_effect},
    PageRoute{"overlay:status", on_overlay_status},
};
static_assert(kRoutes.size() == 31);

}  // namespace

std::span<const PageRoute> page_routes() { return kRoutes; }

}  // namespace cv::overlay::pages
