// The wheel page's full state: kept as the preset's wheel, shown on the
// dashboard previews and the host's leaderboard, and pushed to the entries
// views.
#include "common/clock.h"
#include "common/lenient_json.h"
#include "games/spin_royale/spin_royale.h"
#include "overlay/host/presence.h"
#include "overlay/pages/page_document.h"
#include "overlay/pages/spin_royale/frame.h"

namespace cv::overlay::pages {

namespace {

constexpr std::string_view kPreviewLeaderboard = "spinRoyale:leaderboard";
constexpr std::string_view kPreviewPlayerSync = "spinRoyale:playerSync";
constexpr std::string_view kHostLeaderboard = "spin-royale-leaderboard";

}  // namespace

Handler on_sr_player_sync(State& state, PageEvent event) {
  const std::uint64_t now = now_ms();
  note_reporting_socket(state, event);
  // Guard in force: an idle legacy page's wheel is refreshed (or the page
  // reloaded) here, and a held preset keeps the newest sync as pending.
  if (host::is_preset_quarantined(state, event.token)) co_return;
  // Board claim and the guard's judgement of the sync go here; a refused or
  // rejected sync stops before anything is stored or relayed.
  if (event.token.empty() || !page_document_fits(event.payload)) co_return;

  const Json* players = lenient::member(event.payload, "players");
  const std::int64_t count = players && players->is_array() ? static_cast<std::int64_t>(players->size()) : 0;
  sr_set_participant_count(*state.spin_royale.lock(), event.token, count);

  Json board = build_spin_entries(event.payload, event.token, now);
  const std::string previews = host::preview_room(event.token);
  co_await state.pages->emit_room_except(previews, event.socket_id, std::string(kPreviewLeaderboard), board);
  co_await state.pages->emit_room_except(previews, event.socket_id, std::string(kPreviewPlayerSync), event.payload);
  host::relay_host_event(state, std::string(kHostLeaderboard), std::move(board));

  note_sr_page_preset(state, event.token, now);
  sr_accept_player_sync(*state.spin_royale.lock(), event.token, std::move(event.payload), now);
  // Guard in force: the other board copies are re-judged and a spin request
  // waiting for this sync is answered here.

  host::HostPtr host = state.shared_from_this();
  co_await host::push_sr_entries(host, event.token);
  co_await host::refresh_sr_entries_views(host, event.token);
}

}  // namespace cv::overlay::pages
