// The page's round ends and instant wins: recorded in the wheel's history
// or as the round's end mark, shown on the dashboard previews and, for a
// round end, told to the host.
#include "common/clock.h"
#include "common/lenient_json.h"
#include "games/spin_royale/spin_royale.h"
#include "overlay/pages/spin_royale/frame.h"

namespace cv::overlay::pages {

namespace {

constexpr std::string_view kHostRoundEnded = "overlay-round-ended";

}  // namespace

Handler on_sr_round_ended(State& state, PageEvent event) {
  if (event.preview) co_return;
  note_reporting_socket(state, event);
  if (!sr_may_act(state, event)) co_return;
  const std::uint64_t now = now_ms();
  // Guard in force: the reported winner is checked against the server's
  // pick here; a report it cannot accept goes to its verdict instead.
  note_sr_page_preset(state, event.token, now);
  {
    auto sr = state.spin_royale.lock();
    if (lenient::flag(event.payload, "isInstant")) {
      sr_history_record_current(*sr, event.token, "instantWin", now);
    } else {
      // The page's next sync is the round's result.
      sr_set_round_marker(*sr, event.token, now);
    }
  }
  co_await relay_to_previews(state, event);
  Json data = Json::object();
  data["presetToken"] = event.token;
  data["data"] = std::move(event.payload);
  host::relay_host_event(state, std::string(kHostRoundEnded), std::move(data));
}

Handler on_sr_instant_win(State& state, PageEvent event) {
  if (event.preview) co_return;
  note_reporting_socket(state, event);
  if (!sr_may_act(state, event)) co_return;
  const std::uint64_t now = now_ms();
  // Guard in force: an instant win no ingested gift backs is refused here.
  note_sr_page_preset(state, event.token, now);
  auto sr = state.spin_royale.lock();
  sr_history_record_current(*sr, event.token, "instantWin", now);
  sr_mark_match_ended(*sr, event.token, now);
}

}  // namespace cv::overlay::pages
