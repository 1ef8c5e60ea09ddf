/*
 * Classifies guard findings by their code, words them with the code first, and hands those against
 * a page to the guard's verdict.
 */
#include "overlay/pages/spin_royale/end_checks.h"

#include "overlay/game_host/spin_royale/sr_guard.h"

namespace cv::overlay::pages::sr_findings {

bool match_end_stands_down(std::string_view code) {
  return sr_codes::reason_class(code) == sr_codes::ReasonClass::StandDown;
}

std::string finding(std::string_view code, std::string_view details) {
  std::string text;
  text.reserve(code.size() + 2 + details.size());
  return text.append(code).append(": ").append(details);
}

std::string finding_after(std::string_view code, std::string_view details, std::string_view note) {
  // A note "a: b" adds " (a)"; without a colon find gives npos and the whole note is kept.
  return finding(code, details).append(" (").append(note.substr(0, note.find(':'))).append(")");
}

Handler reject(State& state, const PageEvent& event, std::string_view label, std::string reason,
               std::uint64_t now) {
  // Marked first, because the verdict call below receives the preset token but not the socket id.
  std::string marked = game::mark_legacy_reason(state, event.socket_id, std::move(reason));
  co_await game::sr_guard_reject(state, event.token, std::string(label), std::move(marked), now);
}

}  // namespace cv::overlay::pages::sr_findings
