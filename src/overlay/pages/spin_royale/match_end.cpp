// The page's match end: with the guard in force the winner is checked
// against the server's picks and credits first, and only the coins live
// gifts back are passed on. An accepted match end's winner is remembered for
// a while (the winner's chat lines, the vouch window) and the cloud is told
// of it; a refused one becomes a stand-down or goes to the guard's verdict.
#include <algorithm>
#include <cmath>

#include "common/clock.h"
#include "common/lenient_json.h"
#include "games/page_events.h"
#include "games/spin_royale/spin_royale.h"
#include "overlay/game_host/page_way/host_send.h"
#include "overlay/game_host/spin_royale/sr_guard.h"
#include "overlay/pages/spin_royale/end_checks.h"
#include "overlay/pages/spin_royale/frame.h"

namespace cv::overlay::pages {

namespace f = sr_findings;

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
  w.avatar = lenient::nonempty_text(lenient::member(payload, "winnerAvatar"));
  w.nickname = lenient::nonempty_text(lenient::member(payload, "winnerNickname"));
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

// The coins the winner's live gifts back: none once the dashboard added
// coins for the winner by hand.
double gift_backed_coins(const SrGuardRecord& rec, std::string_view user) {
  auto it = rec.credits.find(user);
  if (it == rec.credits.end()) return 0;
  const Credit& credit = it->second;
  return credit.gift_total > 0 && !(credit.manual_total > 0) ? credit.gift_total : 0;
}

// Whether the server's picks lead to `user`: the last pick's landed viewer,
// or for an elimination (or no pick at all) the one viewer the wheel leaves.
bool picks_lead_to(const SrGuardRecord& rec, const Json* sync, const std::string& user) {
  if (!rec.last_pick || rec.last_pick->elimination) {
    if (!sync) return false;
    return sr_pick_slice_owners(*sync, rec.pick ? &*rec.pick : nullptr) == user;
  }
  return rec.last_pick->landed_user == user;
}

}  // namespace

Result<Json> sr_check_match_end(SpinRoyaleState& sr, const PageEvent& event, std::uint64_t now) {
  const Json& payload = event.payload;
  const std::string w = sr_json_text_field(
      json_first_text({lenient::member(payload, "winnerUserId"), lenient::member(payload, "winnerUsername")}));
  if (w.empty()) return payload;
  if (!sr_guard_active(sr, event.token)) {
    if (sr.guard_on) return Failure{f::finding_after(f::kUnvouched, w, f::kPresetExcluded)};
    return payload;
  }
  const std::string username = field_text(payload, "winnerUsername");
  if (!username.empty() && username != w) return Failure{f::finding(f::kNameIdMismatch, username + " vs " + w)};
  if (sr_guard_holding(sr, event.token, now)) return Failure{f::finding(f::kTestWindow, w)};

  const Json* sync = sr_current_sync(sr, event.token);
  const SrGuardRecord& rec = sr_guard_record(sr, event.token);
  if (rec.rejection) return Failure{f::finding_after(f::kUnvouched, w, *rec.rejection)};
  if (rec.absorbed_finding) return Failure{f::finding_after(f::kUnjudgedBoard, w, *rec.absorbed_finding)};
  if (rec.cold_boot_live) return Failure{f::finding(f::kColdBoot, w)};
  const bool accepted = rec.instant_winner == w || sr_instant_win_backed(rec, w) ||
                        (rec.baseline_judged && picks_lead_to(rec, sync, w));
  if (!accepted) return Failure{f::finding(rec.baseline_judged ? f::kWinnerMismatch : f::kUnjudgedBoard, w)};

  Json copy = payload;
  if (copy.is_object()) {
    const Json* coins = lenient::member(payload, "winnerCoins");
    const double page = coins && coins->is_number() ? std::max(coins->get<double>(), 0.0) : 0;
    copy["winnerCoins"] = sr_page_i64(std::floor(std::min(page, gift_backed_coins(rec, w))));
  }
  return copy;
}

Handler on_sr_match_end(State& state, PageEvent event) {
  const std::uint64_t now = game_now(state);
  note_sr_page_preset(state, event.token, now);
  Result<Json> checked;
  {
    auto& sr = state.spin_royale;
    checked = sr_check_match_end(sr, event, now);
  }
  if (!checked) {
    std::string reason = checked.error();
    // What the guard took on trust earlier is reported, not counted again.
    if (f::match_end_stands_down(game::reason_code(reason))) {
      co_await game::sr_guard_standdown(state, event.token, std::string(game_events::kSrMatchEnd), std::move(reason));
    } else {
      co_await f::reject(state, event, game_events::kSrMatchEnd, std::move(reason), now);
    }
    co_return;
  }
  const Json& accepted = *checked;
  const Winner w = winner_of(accepted);
  const bool named = !event.token.empty() && !w.username.empty();
  {
    auto& sr = state.spin_royale;
    sr_set_round_marker(sr, event.token, now);
    if (named) {
      sr_preset(sr, event.token).recent_winner =
          RecentWinner{w.user_id, w.username, w.nick, w.avatar.value_or(""), now + kRecentWinnerMs};
    }
  }
  if (!named) co_return;
  bool notify = false;
  {
    game::SrHostPresets& presets = state.sr_presets;
    presets.drop_if<&game::SrHostPreset::activity_until>([now](std::uint64_t until) { return until < now; });
    presets.put<&game::SrHostPreset::activity_until>(event.token, now + kVouchWindowMs);
    presets.drop_if<&game::SrHostPreset::chat_window>(
        [now](const game::SrChatWindow& window) { return window.until < now; });
    presets.put<&game::SrHostPreset::chat_window>(
        event.token, game::SrChatWindow{w.username, w.user_id, w.nick, w.nickname, now + kRecentWinnerMs});
    notify = state.sr_match_end_notices;
  }
  if (!notify) co_return;
  // Through the host outbox as the page's relays are, without waiting: a page that floods match
  // ends loses notices rather than holding its other events up.
  game::post_host(
      state, SidecarMessage(report::CloudVouchRequest{std::nullopt, std::string(kMatchEndNotice), match_end_notice(accepted, w)}));
}

}  // namespace cv::overlay::pages
