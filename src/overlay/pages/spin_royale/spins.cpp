// Spins: the page asks before it spins and is answered with the spin
// command, carrying the server's picks while the guard is in force; after the
// spin it reports the result, which the guard compares with its pick before
// it goes into the wheel's history and to the dashboard previews with the
// page's timer ticks and character unlocks.
#include <algorithm>
#include <cmath>
#include <limits>

#include "common/clock.h"
#include "common/lenient_json.h"
#include "common/saturating.h"
#include "common/text.h"
#include "games/page_events.h"
#include "games/spin_royale/spin_royale.h"
#include "overlay/game_host/game_timers.h"
#include "overlay/game_host/spin_royale/sr_guard.h"
#include "overlay/game_host/store_files/save_writers.h"
#include "overlay/pages/spin_royale/frame.h"
#include "overlay/pages/spin_royale/second_copy.h"
#include "overlay/pages/spin_royale/spin_command.h"
#include "overlay/pages/spin_royale/spin_requests.h"

namespace cv::overlay::pages {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kMaxMissingChars = 128;

// The guard's codes for a reported result other than its pick: adopted
// without a pick out, or without the pick in time...
constexpr std::string_view kSpinUnpicked = sr_codes::kSpinUnpicked;
constexpr std::string_view kSpinMismatch = sr_codes::kSpinMismatch;
// ...refused after a refused request, or after a prompt answer: once, again,
// or overriding the same winner's pick again.
constexpr std::string_view kPicksIgnored = sr_codes::kPicksIgnored;
constexpr std::string_view kPickIgnored = sr_codes::kPickIgnored;
constexpr std::string_view kPickSpared = sr_codes::kPickSpared;
// The prompt answer the report contradicts, reported within 2 s of it or later.
constexpr std::string_view kAnsweredJustNow = sr_codes::kLandedKept;
constexpr std::string_view kAnsweredEarlier = sr_codes::kLegacy;
static_assert(kSpinUnpicked.size() == 13 && kSpinMismatch.size() == 13 && kPicksIgnored.size() == 13 &&
              kPickIgnored.size() == 12 && kPickSpared.size() == 11 && kAnsweredJustNow.size() == 11 &&
              kAnsweredEarlier.size() == 6);

constexpr std::uint64_t kPromptAnswerMs = 1'999;
// Winners whose picks a page overrode, per round; the oldest goes first.
constexpr std::size_t kMaxOverriddenWinners = 256;

SrSpinRequest read_request(const Json& payload, const std::string& socket_id) {
  SrSpinRequest request;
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

std::string trimmed_text(const Json* value) { return std::string(trim_unicode(sr_json_text(value))); }

// The page reported a result other than the guard's pick, or without one:
// the page's result becomes the pick; a stand-down is queued, or the reason
// to hand to the verdict returned.
std::optional<std::string> adopt_report(SpinRoyaleState& sr, std::string_view token, const Json& payload,
                                        const std::string& sid, bool legacy, std::uint64_t now,
                                        const std::string& winner, const std::string& slice, bool elimination,
                                        const std::vector<WheelSlice>& cells) {
  SrGuardRecord& rec = sr_guard_record(sr, token);
  std::optional<std::string> prompt;
  if (!sid.empty() && !legacy && rec.sent_to && rec.sent_to->requester == sid) {
    const SrSentTo& sent = *rec.sent_to;
    if (sent.sent_at <= now && !sent.missing_slot && sat::sub_floor0(sent.sent_at, sent.requested_at) <= kPromptAnswerMs) {
      const std::string_view code = now - sent.sent_at <= kPromptAnswerMs ? kAnsweredJustNow : kAnsweredEarlier;
      prompt = std::string(code) + " " + sent.slot;
    }
  }
  std::optional<std::string> old;
  if (rec.pick) old = rec.pick->landed_user;

  Pick adopted;
  adopted.landed_user = winner;
  if (const Json* cuts = lenient::member(payload, "extraCutSliceIds"); cuts && cuts->is_array()) {
    for (const Json& element : *cuts) {
      std::string id = sr_json_text(element);
      auto cell = std::find_if(cells.begin(), cells.end(), [&](const WheelSlice& c) { return c.id == id; });
      adopted.extras.emplace_back(cell != cells.end() ? cell->user_id : std::string(), std::move(id));
    }
  }
  if (!slice.empty()) {
    adopted.landed_slot = slice;
  } else if (auto cell = std::find_if(cells.begin(), cells.end(), [&](const WheelSlice& c) { return c.user_id == winner; });
             cell != cells.end()) {
    adopted.landed_slot = cell->id;
  }
  adopted.issued_ms = now;
  adopted.result_seen = true;
  adopted.elimination = elimination;
  adopted.result_source = sid;
  rec.pick = adopted;
  rec.rules_changed = false;
  rec.last_pick = std::move(adopted);
  rec.last_pick_stamp = std::max(now, sat::add(rec.last_pick_stamp, std::uint64_t{1}));
  rec.sent_to.reset();
  rec.result_reported_at = std::max<std::uint64_t>(now, 1);
  rec.after_result = false;
  rec.instant_winner.reset();
  rec.spun_this_match = true;
  sr.dirty = true;

  const std::string desc = old ? winner + " vs " + *old : winner;
  if (!prompt && !rec.rejection) {
    // Nothing says the page had the pick in time: the guard takes its result.
    std::string finding = std::string(old ? kSpinMismatch : kSpinUnpicked) + ": " + desc;
    if (!rec.absorbed_finding) rec.absorbed_finding = finding;
    queue_sr_standdown(sr, token, std::move(finding));
    return std::nullopt;
  }
  if (!prompt) return std::string(kPicksIgnored) + ": " + desc;

  if (rec.stale_reports != std::numeric_limits<std::uint32_t>::max()) ++rec.stale_reports;
  std::string_view code;
  if (old && !old->empty() && *old != winner) {
    auto& overridden = rec.mismatch_reporters;
    if (std::find(overridden.begin(), overridden.end(), *old) != overridden.end()) {
      code = kPickSpared;
    } else {
      if (overridden.size() >= kMaxOverriddenWinners) overridden.erase(overridden.begin());
      overridden.push_back(*old);
    }
  }
  if (code.empty()) code = rec.stale_reports < 2 ? kPickIgnored : kPicksIgnored;
  std::string reason = std::string(code) + ": " + desc + " (" + *prompt + ")";
  if (!rec.rejection) rec.rejection = reason;
  return reason;
}

// Compares a spin report with the guard's pick; the reason when the report
// goes to the verdict instead of the history.
std::optional<std::string> judge_report(SpinRoyaleState& sr, std::string_view token, const Json& payload,
                                        const std::string& sid, bool legacy, std::uint64_t now) {
  if (!sr_guard_active(sr, token) || sr_guard_holding(sr, token, now)) return std::nullopt;
  const std::string winner = trimmed_text(lenient::member(payload, "winnerId"));
  const std::string slice = trimmed_text(lenient::member(payload, "winnerSliceId"));
  const bool elimination = lenient::flag(sr_effective_settings(sr, token), "isEliminationMode");
  const Json* current = sr_current_sync(sr, token);
  const std::vector<WheelSlice> cells = current ? sr_wheel_slices(*current) : std::vector<WheelSlice>{};
  SrGuardRecord& rec = sr_guard_record(sr, token);
  if (rec.pick && (slice.empty() ? rec.pick->landed_user == winner : rec.pick->landed_slot == slice)) {
    rec.pick->result_seen = true;
    rec.pick->result_source = sid;
    rec.sent_to.reset();
    rec.result_reported_at = std::max<std::uint64_t>(now, 1);
    rec.stale_reports = 0;
    return std::nullopt;
  }
  return adopt_report(sr, token, payload, sid, legacy, now, winner, slice, elimination, cells);
}

asio::awaitable<void> to_verdict(State& state, const std::string& token, const std::string& socket_id,
                                 std::string_view label, std::string reason, std::uint64_t now) {
  std::string marked = game::mark_legacy_reason(state, socket_id, std::move(reason));
  co_await game::sr_guard_reject(state, token, std::string(label), std::move(marked), now);
}

}  // namespace

Handler on_sr_spin_request(State& state, PageEvent event) {
  const std::uint64_t now1 = game_now(state);
  SrSpinRequest request = read_request(event.payload, event.socket_id);
  if (game::sr_claim_board(state, event.token, event.socket_id) == game::BoardClaim::Refused) {
    // Another page holds the board: this one is a second copy.
    std::optional<std::uint64_t> players;
    if (request.players_given) players = request.page_player_count;
    second_copy_check(state, sr_page_of(event), event.token, copy_players_reported(players), now1, false);
    co_return;
  }
  note_sr_page_preset(state, event.token, now1);
  std::uint64_t now2 = 0;
  SpinRequestOutcome outcome;
  {
    auto& sr = state.spin_royale;
    now2 = game_now(state);
    request.requested_at = std::min(now1, now2);
    outcome = sr_build_spin_request(sr, event.token, now2, request);
    game::hand_saves(state);
  }
  switch (outcome.kind) {
    case SpinRequestOutcome::Kind::NoGuard:
    case SpinRequestOutcome::Kind::Pick:
      send_sr_spin(state, event.token, event.socket_id, now2, outcome.pick);
      break;
    case SpinRequestOutcome::Kind::Retry:
      state.tasks.spawn(retry_spin_request(state.shared_from_this(), sr_page_of(event), event.token));
      break;
    case SpinRequestOutcome::Kind::Reject:
      co_await to_verdict(state, event.token, event.socket_id, game_events::kSrSpinRequest, std::move(outcome.rejection), now2);
      break;
    case SpinRequestOutcome::Kind::NoPick:
      break;
  }
  // The board's request may have drawn the pick a parked copy waits for.
  recheck_board_copies(state, event.token);
}

asio::awaitable<void> emit_spin_request(State& state, SrPage page, std::string token, std::uint64_t t0,
                                        bool forced) {
  std::uint64_t now = 0;
  SpinRequestOutcome outcome;
  {
    auto& sr = state.spin_royale;
    now = std::max(game_now(state), t0);
    SrGuardRecord* rec = sr_find_guard(sr, token);
    if (!rec || !rec->awaiting_newer_sync) co_return;
    const SrRetryNote note = rec->retry_note.value_or(SrRetryNote{});
    if (!page.id.empty() && !note.requester.empty() && page.id != note.requester) co_return;
    if (!sr_spins_open(state, token)) {
      // Held since the request: its page is paused, and asks again once released.
      rec->awaiting_newer_sync = false;
      rec->retry_note.reset();
      co_return;
    }
    const Json* current = sr_current_sync(sr, token);
    double server_ts = current ? sr_json_f64(lenient::member(*current, "timestamp")) : 0;
    if (std::isnan(server_ts)) server_ts = 0;
    // The page's newer sync has not arrived: the request keeps waiting.
    if (note.missing_slot && server_ts < static_cast<double>(note.page_sync_time) && !forced) co_return;
    rec->awaiting_newer_sync = false;
    rec->retry_note.reset();
    SrSpinRequest request;
    request.requested_at = note.requested_at != 0 ? note.requested_at : now;
    request.sync_time_given = true;
    request.page_sync_time = static_cast<double>(note.page_sync_time);
    request.requester = note.requester;
    request.missing_slot = note.missing_slot;
    request.may_retry = false;
    outcome = sr_build_spin_request(sr, token, now, request);
    game::hand_saves(state);
  }
  switch (outcome.kind) {
    case SpinRequestOutcome::Kind::NoGuard:
    case SpinRequestOutcome::Kind::Pick:
      send_sr_spin(state, token, page.id, now, outcome.pick);
      break;
    case SpinRequestOutcome::Kind::Reject:
      co_await to_verdict(state, token, page.id, game_events::kSrSpinRequest, std::move(outcome.rejection), now);
      break;
    case SpinRequestOutcome::Kind::Retry:
    case SpinRequestOutcome::Kind::NoPick:
      break;
  }
}

asio::awaitable<void> retry_spin_request(game::StatePtr state, SrPage page, std::string token) {
  co_await game::game_sleep(*state, kSpinRequestRetry);
  if (!page.live()) co_return;
  co_await emit_spin_request(*state, std::move(page), std::move(token), game_now(*state), true);
}

Handler on_sr_spin(State& state, PageEvent event) {
  // Timer ticks and character unlocks are the previews' alone.
  if (event.name != game_events::kSrSpin) {
    co_await relay_to_previews(state, event);
    co_return;
  }
  const std::uint64_t now = game_now(state);
  const bool legacy = state.sr_legacy_sockets.contains(event.socket_id);
  note_sr_page_preset(state, event.token, now);
  std::optional<std::string> reason =
      judge_report(state.spin_royale, event.token, event.payload, event.socket_id, legacy, now);
  // Refused: not in the history, not relayed.
  if (!reason) sr_history_record_current(state.spin_royale, event.token, "spin", now);
  game::hand_saves(state);
  co_await game::drain_standdowns(state, std::string(game_events::kSrSpin));
  if (reason) {
    co_await to_verdict(state, event.token, event.socket_id, game_events::kSrSpin, std::move(*reason), now);
    co_return;
  }
  co_await relay_to_previews(state, event);
}

}  // namespace cv::overlay::pages
