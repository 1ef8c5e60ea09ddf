// A wheel page that finds its own code altered says so; the host hears of
// it at most once a minute per preset.
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/lenient_json.h"
#include "games/host_events.h"
#include "games/page_events.h"
#include "games/spin_royale/guard_codes.h"
#include "overlay/game_host/page_way/host_send.h"
#include "overlay/pages/handlers.h"
#include "overlay/pages/spin_royale/frame.h"

namespace cv::overlay::pages {

namespace {

// The handler cuts the payload's `f` list down to short word-like strings and gives up when none
// is left or the token is empty. Only then does it claim the preset's notice, so a report with
// nothing usable does not use up the minute. The findings that pass are joined into one message
// that goes out twice: in a warning log with just the end of the token, and in a tamper event with
// the whole token.
constexpr std::size_t kMaxFindings = 12;
constexpr std::size_t kMaxFindingLength = 40;
constexpr std::int64_t kNoticeEveryMs = 60'000;

constexpr std::string_view kReasonOpening = "patched code:";
constexpr std::string_view kLogOpening = "Spin Royale page reports changes";
static_assert(kReasonOpening.size() == 13);
static_assert(kLogOpening.size() == 32);

// Only ASCII letters, digits and underscores pass, so a finding can hold neither the comma that
// joins the list nor a line break that would split the log entry.
bool finding_text(const std::string& text) {
  if (text.empty() || text.size() > kMaxFindingLength) return false;
  for (char c : text) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!word) return false;
  }
  return true;
}

std::vector<std::string> findings_of(const Json& payload) {
  std::vector<std::string> out;
  const Json* list = lenient::member(payload, "f");
  if (!list || !list->is_array()) return out;
  for (const Json& item : *list) {
    // Counts the findings kept, not the items read, so bad items take no place. Twelve findings of
    // 40 bytes with 11 commas make at most 491 bytes.
    if (out.size() == kMaxFindings) break;
    if (item.is_string() && finding_text(item.get_ref<const std::string&>())) out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

Handler on_sr_page_patched(State& state, PageEvent event) {
  const std::vector<std::string> findings = findings_of(event.payload);
  if (event.token.empty() || findings.empty()) co_return;
  const std::uint64_t now = game_now(state);
  if (!claim_sr_notice(state, "sr-page-patched:" + event.token, now, kNoticeEveryMs)) co_return;

  std::string joined;
  for (const std::string& f : findings) {
    if (!joined.empty()) joined += ',';
    joined += f;
  }
  std::string message = std::string(kReasonOpening) + " " + joined;
  // An eight-character token starts at 8 - 6 = 2 and shows its last six; a shorter one than six is
  // shown whole.
  const std::string_view tail =
      std::string_view(event.token).substr(event.token.size() - std::min<std::size_t>(6, event.token.size()));
  // Like the page's other reports to the host, never waited for.
  game::post_host(state, SidecarMessage(report::Log{"warn", std::string(kLogOpening) + " \u2026" +
                                                                 std::string(tail) + ": " + message}));
  Json data = Json::object();
  data["game"] = "spinRoyale";
  data["event"] = game_events::kSrPagePatched;
  data["presetToken"] = event.token;
  data["code"] = sr_codes::kPagePatched;
  // Moved only here, since the log above still needed the text.
  data["reason"] = std::move(message);
  game::relay_host_event(state, std::string(game_events::kHostTamper), std::move(data));
}

}  // namespace cv::overlay::pages
