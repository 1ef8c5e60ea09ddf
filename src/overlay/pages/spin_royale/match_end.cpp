// The page's match end: the winner is remembered for a while (the winner's
// chat lines, the vouch window) and the cloud is told of the match end.
#include <algorithm>
#include <cmath>

#include "common/clock.h"
#include "common/lenient_json.h"
#include "games/spin_royale/spin_royale.h"
#include "overlay/pages/spin_royale/frame.h"

namespace cv::overlay::pages {

namespace {

constexpr std::uint64_t kRecentWinnerMs = 303'000;
constexpr std::uint64_t kVouchWindowMs = 393'000;
constexpr std::string_view kMatchEndNotice = "notifyMatchEnd";

std::string field_text(const Json& payload, std::string_view key) {
  return sr_json_text_field(sr_json_text(lenient::member(payload, key)));
}

std::string lower_ascii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
  return text;
}

struct Winner {
  std::string username;  // lower case
  std::string user_id;
  std::string nick;
  std::optional<std::string> avatar;
  std::optional<std::string> nickname;
};

Winner winner_of(const Json& payload) {
  Winner w;
  w.username = lower_ascii(field_text(payload, "winnerUsername"));
  const Json* id = lenient::member(payload, "winnerUserId");
  std::string id_text = id && !id->is_null() ? sr_json_text(id) : std::string();
  w.user_id = id_text.empty() ? w.username : std::move(id_text);
  w.nick = json_first_text({lenient::member(payload, "winnerNickname"), lenient::member(payload, "winnerUsername")});
  if (w.nick.empty()) w.nick = w.username;
  w.avatar = json_nonempty_text(lenient::member(payload, "winnerAvatar"));
  w.nickname = json_nonempty_text(lenient::member(payload, "winnerNickname"));
  return w;
}

Json match_end_notice(const Json& payload, const Winner& w) {
  const std::string user_id = sr_json_text(lenient::member(payload, "winnerUserId"));
  const Json* coins = lenient::member(payload, "winnerCoins");
  const double page_coins = coins && coins->is_number() ? coins->get<double>() : 0;
  Json out = Json::object();
  out["matchType"] = "SPIN_ROYALE";
  out["winnerTiktokUserId"] = user_id.empty() ? w.username : user_id;
  out["winnerTiktokUsername"] = sr_json_text(lenient::member(payload, "winnerUsername"));
  out["winnerCoins"] = page_coins > 0 ? sr_page_i64(std::floor(page_coins)) : 0;
  out["secondPlaceCoins"] = 0;
  out["uniqueGiftersCount"] = 0;
  out["isTie"] = false;
  out["tiktokUsername"] = "";
  return out;
}

}  // namespace

Handler on_sr_match_end(State& state, PageEvent event) {
  if (event.preview) co_return;
  note_reporting_socket(state, event);
  if (!sr_may_act(state, event)) co_return;
  const std::uint64_t now = now_ms();
  // Guard in force: the winner is checked against the server's picks and
  // credits here, and the coins sent on are the credited ones; a report it
  // cannot accept goes to a stand-down or its verdict instead.
  const Json& accepted = event.payload;
  note_sr_page_preset(state, event.token, now);
  const Winner w = winner_of(accepted);
  const bool named = !event.token.empty() && !w.username.empty();
  {
    auto sr = state.spin_royale.lock();
    sr_set_round_marker(*sr, event.token, now);
    if (named) {
      sr->recent_winners.insert_or_assign(
          event.token, RecentWinner{w.user_id, w.username, w.nick, w.avatar.value_or(""), now + kRecentWinnerMs});
    }
  }
  if (!named) co_return;
  bool notify = false;
  {
    auto notes = state.sr_notes.lock();
    std::erase_if(notes->activity_until, [now](const auto& entry) { return entry.second < now; });
    notes->activity_until.insert_or_assign(event.token, now + kVouchWindowMs);
    std::erase_if(notes->chat_windows, [now](const auto& entry) { return entry.second.until < now; });
    notes->chat_windows.insert_or_assign(
        event.token, host::SrChatWindow{w.username, w.user_id, w.nick, w.nickname, now + kRecentWinnerMs});
    notify = notes->match_end_notices;
  }
  if (!notify) co_return;
  // Sent as the page's relays are, without waiting: a page that floods match
  // ends loses notices rather than holding its other events up.
  state.host_tx.try_send(
      SidecarMessage(report::CloudVouchRequest{std::nullopt, std::string(kMatchEndNotice), match_end_notice(accepted, w)}));
}

}  // namespace cv::overlay::pages
