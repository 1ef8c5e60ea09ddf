// The wheel page's full state. While the guard is in force it is judged
// first: an accepted sync is kept as the preset's wheel, shown on the
// dashboard previews and the host's leaderboard and pushed to the entries
// views; a rejected one goes to the guard's verdict; a held preset keeps the
// newest as pending; a page that does not hold the board has it kept as its
// sync report for the second-copy check.
#include <optional>
#include <utility>

#include "common/clock.h"
#include "common/lenient_json.h"
#include "games/host_events.h"
#include "games/page_events.h"
#include "games/spin_royale/spin_royale.h"
#include "overlay/game_host/connect/presence.h"
#include "overlay/game_host/page_way/host_send.h"
#include "overlay/game_host/spin_royale/sr_guard.h"
#include "overlay/game_host/store_files/save_writers.h"
#include "overlay/pages/page_document.h"
#include "overlay/pages/spin_royale/frame.h"
#include "overlay/pages/spin_royale/second_copy.h"
#include "overlay/pages/spin_royale/spin_requests.h"

namespace cv::overlay::pages {

namespace {


double sync_time(const Json* doc) { return doc ? sr_json_f64(lenient::member(*doc, "timestamp")) : 0; }

// The sync becomes pending when it is at least as new as the current one (a
// timestamp that is not a number on either side never is).
void keep_if_newer(SpinRoyaleState& sr, const std::string& token, const Json& payload) {
  if (sync_time(&payload) >= sync_time(sr_current_sync(sr, token))) sr_preset(sr, token).pending_sync = payload;
}

bool round_shown(const Json& payload) {
  const Json& game_state = lenient::member_or_null(payload, "gameState");
  return lenient::flag(game_state, "isRunning") || lenient::flag(game_state, "showingWinner") ||
         lenient::flag(game_state, "isSpinning");
}

// A reload pushed to an idle old-protocol page, run at once or at the one
// point the handling names.
class DeferredReload {
 public:
  DeferredReload(State& state, const PageEvent& event, std::uint64_t now) : state_(state), event_(event), now_(now) {}
  void arm() { armed_ = true; }
  boost::asio::awaitable<void> run() {
    // A page gone meanwhile has nothing to reload, nor reload marks to keep.
    if (!std::exchange(armed_, false) || !page_live(event_)) co_return;
    co_await game::note_reload(state_, event_.socket_id, event_.token, now_);
  }

 private:
  State& state_;
  const PageEvent& event_;
  std::uint64_t now_;
  bool armed_ = false;
};

}  // namespace

Handler on_sr_player_sync(State& state, PageEvent event) {
  const std::uint64_t now = game_now(state);
  if (event.token.empty() || !page_document_fits(event.payload)) co_return;
  const std::string& sid = event.socket_id;
  const SrPage page = sr_page_of(event);

  // An idle page of the old picks protocol is reloaded, at once when the
  // host has no idle wheel of its own to give it back, else once the sync
  // has been dealt with.
  DeferredReload reload(state, event, now);
  if (!event.preview && !round_shown(event.payload) && state.sr_legacy_sockets.contains(sid) &&
      game::sr_guard_active_for(state, event.token)) {
    const bool refreshed = sr_idle_sync_unrestorable(state.spin_royale, event.token, now);
    reload.arm();
    if (!refreshed) co_await reload.run();
  }

  note_sr_page_preset(state, event.token, now);
  if (game::is_preset_quarantined(state, event.token)) {
    if (!event.preview && game::sr_claim_board(state, event.token, sid) == game::BoardClaim::Admitted) {
      auto& sr = state.spin_royale;
      if (sr_guard_active(sr, event.token)) keep_if_newer(sr, event.token, event.payload);
    }
    co_await reload.run();
    co_return;
  }

  if (game::sr_claim_board(state, event.token, sid) == game::BoardClaim::Refused) {
    // Kept as the copy's sync report with the refusal (none once its
    // disconnect cleanup has passed); the check after the reload re-reads it.
    const bool report = !event.preview && page.live();
    if (report) state.sr_sync_reports.insert_or_assign(sid, event.payload);
    co_await reload.run();
    if (report) second_copy_check(state, page, event.token, kCopyPlayersParked, now, false);
    co_return;
  }

  // Admitted: the page holds the board. The judgement and everything it
  // decides for the state happen here, before anything waits.
  bool owner = true;
  if (!sid.empty()) {
    const game::SrPickHolder* holder = state.sr_presets.find<&game::SrHostPreset::pick_holder>(event.token);
    owner = !holder || holder->holder_socket == sid;
  }
  SpinRoyaleState& sr = state.spin_royale;
  std::optional<std::string> finding = sr_guard_judge_sync(sr, event.token, event.payload, now, sid).failure();
  const bool enforced = sr_guard_active(sr, event.token);
  if (owner && enforced) {
    keep_if_newer(sr, event.token, event.payload);
    if (finding) {
      if (SrGuardRecord* rec = sr_find_guard(sr, event.token)) {
        rec->pick.reset();
        rec->sent_to.reset();
      }
    }
  }
  // Taken (no finding, or one only observed): kept as the preset's wheel.
  const bool taken = !finding || !enforced;
  Json board;
  Json shown;
  if (taken) {
    const Json* players = lenient::member(event.payload, "players");
    const std::int64_t count = players && players->is_array() ? static_cast<std::int64_t>(players->size()) : 0;
    sr_set_participant_count(sr, event.token, count);
    board = build_spin_entries(event.payload, event.token, now);
    shown = event.payload;
    sr_accept_player_sync(sr, event.token, std::move(event.payload), now);
    game::hand_saves(state);
  }
  co_await game::drain_standdowns(state, std::string(game_events::kSrPlayerSync));

  if (finding && !enforced) {
    // Observed only (observe mode, or a preset the guard leaves alone): the
    // verdict notes it and the sync is taken as without the guard.
    std::string reason = game::mark_legacy_reason(state, sid, std::move(*finding));
    co_await game::sr_guard_reject(state, event.token, std::string(game_events::kSrPlayerSync), std::move(reason), now);
  } else if (finding) {
    // Rejected: neither kept nor shown. A reload pushed here is among the
    // page's reload marks when the legacy mark looks at them.
    co_await reload.run();
    std::string reason = game::mark_legacy_reason(state, sid, std::move(*finding));
    co_await game::sr_guard_reject(state, event.token, std::string(game_events::kSrPlayerSync), std::move(reason), now);
    co_await emit_spin_request(state, page, event.token, now, false);
    co_return;
  }

  const std::string previews = game::preview_room(event.token);
  co_await state.pages->emit_room_except(previews, sid, std::string(game_events::kSrLeaderboard), board);
  co_await state.pages->emit_room_except(previews, sid, std::string(game_events::kSrPlayerSync), std::move(shown));
  game::relay_host_event(state, std::string(game_events::kSpinRoyaleLeaderboard), std::move(board));

  // Parked copies look at the wheel as it stands now.
  recheck_board_copies(state, event.token);
  co_await reload.run();
  // A spin request of this page that waited for this sync is answered now.
  co_await emit_spin_request(state, page, event.token, now, false);

  game::StatePtr host = state.shared_from_this();
  co_await game::push_sr_entries(host, event.token);
  co_await game::refresh_sr_entries_views(host, event.token);
}

}  // namespace cv::overlay::pages
