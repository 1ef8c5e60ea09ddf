// The page's round ends and instant wins. With the guard in force the
// reported winner is checked against the server's pick and the live gifts
// first; an accepted report is recorded in the wheel's history or as the
// round's end mark, shown on the dashboard previews and, for a round end,
// told to the host, while a refused one goes to the guard's verdict.
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/lenient_json.h"
#include "games/host_events.h"
#include "games/page_events.h"
#include "games/spin_royale/spin_royale.h"
#include "overlay/game_host/page_way/host_send.h"
#include "overlay/game_host/spin_royale/sr_guard.h"
#include "overlay/game_host/store_files/save_writers.h"
#include "overlay/pages/spin_royale/end_checks.h"
#include "overlay/pages/spin_royale/frame.h"

namespace cv::overlay::pages {

namespace f = sr_findings;

namespace {


// Both handlers note the preset, then run their check only while the guard is active and not
// holding; otherwise the report is taken unjudged. The checks work on the preset's guard record,
// where they settle the pick, the instant winner and the after-result mark, and return a finding
// for a report they refuse. Each handler finishes its own state changes and hands over the saves
// before its first wait. After that a refusal goes to the guard, while an accepted round end is
// relayed to the previews and then to the host.
std::string trimmed_text(const Json* value) { return sr_json_text_field(sr_json_text(value)); }

void mark_result_seen(Pick& pick, const std::string& socket_id) {
  pick.result_seen = true;
  pick.ended = true;
  pick.result_source = socket_id;
}

bool guard_judges(const SpinRoyaleState& sr, std::string_view token, std::uint64_t now) {
  return sr_guard_active(sr, token) && !sr_guard_holding(sr, token, now);
}

}  // namespace

Result<void> sr_check_round_end(SpinRoyaleState& sr, const PageEvent& event) {
  const Json* winner = lenient::member(event.payload, "winner");
  // A winner that is not an object counts as none: its id stays empty and the instant branch below
  // is not taken.
  if (winner && !winner->is_object()) winner = nullptr;
  const std::string winner_id = winner ? trimmed_text(lenient::member(*winner, "userId")) : std::string();
  const bool instant = winner && lenient::flag(event.payload, "isInstant");
  const bool final_winner = lenient::flag(event.payload, "isFinalWinner");

  const Json* sync = sr_current_sync(sr, event.token);
  SrGuardRecord& rec = sr_guard_record(sr, event.token);
  // Cleared before any branch, so a refused report clears it too.
  rec.result_reported_at = 0;

  if (instant) {
    // The pick goes before the backing is looked at, so an instant result ends it even when
    // refused.
    rec.pick.reset();
    if (!sr_instant_win_backed(rec, winner_id)) return Failure{f::finding(f::kInstantUnbacked, winner_id)};
    rec.instant_winner = winner_id;
    rec.after_result = true;
    sr.dirty = true;
    return {};
  }

  // A refused spin request colours every later result of the round.
  std::optional<std::string> refused;
  // Kept rather than returned at once, because the branches below must still settle the pick and
  // the marks for this result.
  if (winner && rec.rejection) refused = f::finding_after(f::kAfterRefusal, winner_id, *rec.rejection);

  if (final_winner) {
    const std::optional<std::string> owner =
        sync ? sr_pick_slice_owners(*sync, rec.pick ? &*rec.pick : nullptr) : std::nullopt;
    // Without a current sync `owner` holds nothing, which equals no string, so the final winner is
    // refused.
    if (owner != winner_id) {
      rec.pick.reset();
      return Failure{refused ? *refused : f::finding(f::kNotTheLastOwner, winner_id)};
    }
    rec.after_result = true;
    if (rec.pick) mark_result_seen(*rec.pick, event.socket_id);
    sr.dirty = true;
    return ok_unless(refused);
  }

  // A result with no pick behind it passes unless a request was refused earlier. Its finding is
  // queued instead, for the drain in on_sr_round_ended.
  if (!rec.pick) {
    if (refused) return Failure{*refused};
    std::string unpicked = f::finding(f::kResultUnpicked, winner_id);
    // An elimination round goes on from this result; any other is over.
    if (!lenient::flag(sr_effective_settings(sr, event.token), "isEliminationMode")) rec.after_result = true;
    // The first such finding stays in the record, and sr_check_match_end refuses the match end
    // with it. It is copied here before the next line moves the text away.
    if (!rec.absorbed_finding) rec.absorbed_finding = unpicked;
    sr.absorbed_findings.emplace_back(event.token, std::move(unpicked));
    sr.dirty = true;
    return {};
  }

  Pick& pick = *rec.pick;
  if (pick.landed_user == winner_id) {
    mark_result_seen(pick, event.socket_id);
    // An elimination pick stays for the next cut.
    if (!pick.elimination) {
      // `pick` refers into `rec.pick`, so it must not be touched once this block has reset it.
      rec.after_result = true;
      rec.pick.reset();
    }
    sr.dirty = true;
    return ok_unless(refused);
  }
  // Built before the reset because `landed_user` lives in the pick. If the pick landed on "ann"
  // and the page reports "bob", the detail reads "bob vs ann".
  std::string reason = refused ? *refused : f::finding(f::kResultMismatch, winner_id + " vs " + pick.landed_user);
  rec.pick.reset();
  return Failure{std::move(reason)};
}

// Takes the winner's id from userId, uniqueId or username, in that order, where a round end reads
// userId alone. A missing winner leaves the id empty and still goes through the backing check. An
// unbacked claim returns before the pick is dropped, unlike the instant branch of
// sr_check_round_end.
Result<void> sr_check_instant_win(SpinRoyaleState& sr, const PageEvent& event) {
  const Json* winner = lenient::member(event.payload, "winner");
  std::string winner_id;
  if (winner && winner->is_object()) {
    winner_id = sr_json_text_field(json_first_text({lenient::member(*winner, "userId"),
                                                    lenient::member(*winner, "uniqueId"),
                                                    lenient::member(*winner, "username")}));
  }
  SrGuardRecord& rec = sr_guard_record(sr, event.token);
  rec.result_reported_at = 0;
  if (!sr_instant_win_backed(rec, winner_id)) return Failure{f::finding(f::kInstantUnbacked, winner_id)};
  rec.instant_winner = winner_id;
  rec.after_result = true;
  rec.pick.reset();
  sr.dirty = true;
  return {};
}

Handler on_sr_round_ended(State& state, PageEvent event) {
  const std::uint64_t now = game_now(state);
  note_sr_page_preset(state, event.token, now);
  SpinRoyaleState& sr = state.spin_royale;
  std::optional<std::string> reason;
  // An empty `reason` afterwards means accepted or not judged at all; both are recorded the same
  // way.
  if (guard_judges(sr, event.token, now)) reason = sr_check_round_end(sr, event).failure();
  if (!reason) {
    if (lenient::flag(event.payload, "isInstant")) {
      sr_history_record_current(sr, event.token, "instantWin", now);
    } else {
      // The page's next sync is the round's result.
      sr_set_round_marker(sr, event.token, now);
    }
  }
  game::hand_saves(state);
  // Runs for accepted reports too, since a result without a pick passes the check and leaves its
  // finding in the queue.
  co_await game::drain_standdowns(state, std::string(game_events::kSrRoundEnded));
  if (reason) {
    co_await sr_findings::reject(state, event, game_events::kSrRoundEnded, std::move(*reason), now);
    co_return;
  }
  // Must come before the payload is moved into the host event below.
  co_await relay_to_previews(state, event);
  Json data = Json::object();
  data["presetToken"] = event.token;
  data["data"] = std::move(event.payload);
  game::relay_host_event(state, std::string(game_events::kHostRoundEnded), std::move(data));
}

Handler on_sr_instant_win(State& state, PageEvent event) {
  const std::uint64_t now = game_now(state);
  note_sr_page_preset(state, event.token, now);
  std::optional<std::string> reason;
  {
    auto& sr = state.spin_royale;
    if (guard_judges(sr, event.token, now)) reason = sr_check_instant_win(sr, event).failure();
    if (!reason) {
      sr_history_record_current(sr, event.token, "instantWin", now);
      // An instant win reported by this event also marks the match as ended; a round end flagged
      // isInstant only adds the history entry.
      sr_mark_match_ended(sr, event.token, now);
    }
    game::hand_saves(state);
  }
  if (reason) co_await sr_findings::reject(state, event, game_events::kSrInstantWin, std::move(*reason), now);
}

}  // namespace cv::overlay::pages
