#include "overlay/pages/page_routes.h"

#include <array>

#include "games/page_events.h"
#include "overlay/pages/handlers.h"

namespace cv::overlay::pages {
namespace {

namespace ev = game_events;

// The Spin Royale steps, where a route takes them. The board's reports: no
// previews, the reporting mark, not while held, only from the board's holder.
constexpr PageAdmission kSrBoardReport{.previews = false, .reporting = true, .unless_held = true, .board_claim = true};
// The participant count: the same, previews too.
constexpr PageAdmission kSrCount{.reporting = true, .unless_held = true, .board_claim = true};
// The spin request: a refused claim is a second copy of the board, which the
// handler checks itself; previews too.
constexpr PageAdmission kSrRequest{.reporting = true, .unless_held = true};
// The player sync: the mark only; the held preset, the claim and the preview
// decide what becomes of the sync, in the handler.
constexpr PageAdmission kSrSync{.reporting = true};
// The page-patched report: no previews, nothing else.
constexpr PageAdmission kSrPagePatch{.previews = false};
// The generic events, only passed on to the host and the other pages: a
// way to the host with no room may refuse them. Of a page's status only the
// newest matters: the newest one refused goes on once the page is read again.
constexpr PageAdmission kPassedOn{.droppable = true};
constexpr PageAdmission kNewestPassedOn{.droppable = true, .newest_wins = true};
// Every other route (the restore result, the other games): any page of the
// preset.

constexpr std::array kRoutes{
    PageRoute{"spinRoyale:participants", on_sr_participants, kSrCount},
    PageRoute{"spinRoyale:participants:update", on_sr_participants, kSrCount},
    PageRoute{ev::kSrSpin, on_sr_spin, kSrBoardReport},
    PageRoute{"spinRoyale:timerTick", on_sr_spin, kSrBoardReport},
    PageRoute{"spinRoyale:newCharacterUnlock", on_sr_spin, kSrBoardReport},
    PageRoute{ev::kSrPlayerSync, on_sr_player_sync, kSrSync},
    PageRoute{ev::kSrPagePatched, on_sr_page_patched, kSrPagePatch},
    PageRoute{ev::kSrRoundEnded, on_sr_round_ended, kSrBoardReport},
    PageRoute{ev::kSrInstantWin, on_sr_instant_win, kSrBoardReport},
    PageRoute{ev::kSrSpinRequest, on_sr_spin_request, kSrRequest},
    PageRoute{"spinRoyale:restoreResult", on_sr_restore_result},
    PageRoute{ev::kSrMatchEnd, on_sr_match_end, kSrBoardReport},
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
    PageRoute{"overlay:audioAlert", on_overlay_audio_alert, kPassedOn},
    PageRoute{ev::kOverlaySoundEffect, on_overlay_sound_effect, kPassedOn},
    PageRoute{"overlay:status", on_overlay_status, kNewestPassedOn},
};
static_assert(kRoutes.size() == 31);

}  // namespace

std::span<const PageRoute> page_routes() { return kRoutes; }

}  // namespace cv::overlay::pages
