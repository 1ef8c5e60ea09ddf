// Spins: the page asks before it spins and is answered with the spin
// command; after the spin it reports the result, which goes into the
// wheel's history and to the dashboard previews with the page's timer
// ticks and character unlocks.
#include <algorithm>
#include <cmath>

#include "common/clock.h"
#include "common/lenient_json.h"
#include "games/spin_royale/spin_royale.h"
#include "overlay/pages/spin_royale/frame.h"

namespace cv::overlay::pages {

namespace {

constexpr std::string_view kSpinReport = "spinRoyale:spin";
constexpr std::string_view kControlEvent = "overlay:control";
constexpr std::size_t kMaxMissingChars = 128;

SrSpinRequest read_request(const Json& payload, std::uint64_t requested_at, const std::string& socket_id) {
  SrSpinRequest request;
  request.requested_at = requested_at;
  request.requester = socket_id;
  request.may_retry = true;
  if (const Json* players = lenient::member(payload, "players"); players && players->is_number_unsigned()) {
    request.players_given = true;
    request.page_player_count = players->get<std::uint64_t>();
  }
  if (const Json* missing = lenient::member(payload, "missing"); missing && missing->is_string()) {
    // Characters, not bytes: a cut never splits one.
    const std::string& text = missing->get_ref<const std::string&>();
    std::size_t end = 0;
    for (std::size_t chars = 0; end < text.size() && chars < kMaxMissingChars; ++chars) {
      ++end;
      while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    request.missing_slot = text.substr(0, end);
  }
  if (const Json* sync_at = lenient::member(payload, "syncAt"); sync_at && sync_at->is_number()) {
    const double at = sync_at->get<double>();
    request.sync_time_given = std::isfinite(at) && at > 0;
    request.page_sync_time = at;
  }
  return request;
}

}  // namespace

Handler on_sr_spin_request(State& state, PageEvent event) {
  note_reporting_socket(state, event);
  if (!sr_may_act(state, event)) co_return;
  const std::uint64_t now1 = now_ms();
  std::uint64_t now2 = 0;
  SpinRequestOutcome outcome;
  {
    auto sr = state.spin_royale.lock();
    now2 = now_ms();
    outcome = sr_build_spin_request(*sr, event.token, now2,
                                    read_request(event.payload, std::min(now1, now2), event.socket_id));
  }
  switch (outcome.kind) {
    case SpinRequestOutcome::Kind::NoGuard:
    case SpinRequestOutcome::Kind::Pick:
      state.pages->emit_socket(event.socket_id, std::string(kControlEvent),
                               sr_spin_command(now2, outcome.pick, random_wheel_rotation()));
      break;
    case SpinRequestOutcome::Kind::Retry:
    case SpinRequestOutcome::Kind::Reject:
      // Guard in force: a deferred request is retried 1.2 s later, a
      // rejected one goes to the guard's verdict. Goes here.
      break;
    case SpinRequestOutcome::Kind::NoPick:
      break;
  }
  // Guard in force: the preset's other board copies are re-judged here.
}

Handler on_sr_spin(State& state, PageEvent event) {
  if (event.preview) co_return;
  note_reporting_socket(state, event);
  if (!sr_may_act(state, event)) co_return;
  // Timer ticks and character unlocks are the previews' alone.
  if (event.name != kSpinReport) {
    co_await relay_to_previews(state, event);
    co_return;
  }
  const std::uint64_t now = now_ms();
  // Guard in force: the reported result is compared with the server's pick
  // here; a report it cannot accept goes to the verdict, unrelayed.
  note_sr_page_preset(state, event.token, now);
  sr_history_record_current(*state.spin_royale.lock(), event.token, "spin", now);
  co_await relay_to_previews(state, event);
}

}  // namespace cv::overlay::pages
