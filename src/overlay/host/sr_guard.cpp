/*
 * Decides which page socket holds a preset's picks, and turns findings against Spin Royale boards
 * into log lines, host events and, once they add up, a held preset whose pages are paused. A
 * finding arrives as a reason string whose leading code sets its weight: sr_guard_reject weighs
 * and reports it and may hold the preset, while sr_guard_standdown only reports. Notes of findings
 * and counts of past holds live in the shared state; release_quarantine clears the notes but
 * leaves the counts, so a preset held before is held again sooner. Locks sit in short scopes that
 * close before a co_await.
 */
#include "overlay/host/sr_guard.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/saturating.h"
#include "common/text.h"
#include "common/utf8.h"
#include "games/spin_royale/state.h"
#include "overlay/host/live_fields.h"
#include "overlay/host/live_intake.h"
#include "overlay/host/profile_card.h"
#include "overlay/host/sr_reasons.h"

namespace cv::overlay::host {

namespace asio = boost::asio;

namespace {

// A release this old no longer keeps the picks for the document that left.
constexpr std::uint64_t kReleaseKeepsMs = 15'000;
// The legacy mark stays until a page's first reload is this old and it has
// been reloaded twice.
constexpr std::int64_t kLegacySettleMs = 15'000;
// Both the number of reload times stored per socket and the number a legacy page needs before its
// mark can go.
constexpr std::size_t kReloadMarksKept = 2;
constexpr std::size_t kReloadMarksPruneAbove = 256;
constexpr std::uint64_t kReloadMarkStaleMs = 600'000;
// Notices under one key are merged when they come sooner than this.
constexpr std::int64_t kNoticeEveryMs = 5'000;
// A preset's seen findings are forgotten past this many.
constexpr std::size_t kSeenFindingsCap = 257;

// Bounds of the maps keyed by preset tokens that pages choose.
constexpr std::size_t kPickHoldersPruneAbove = 1024;
// At their caps the notes and the counts drop the map's first entry, which is the lowest token in
// key order and not the oldest. The set of held presets refuses newcomers instead, so crowding
// never releases a preset.
constexpr std::size_t kRejectNotesCap = 1024;
constexpr std::size_t kRejectCountsCap = 4096;
constexpr std::size_t kQuarantinedCap = 4096;

constexpr std::string_view kRejectLogOpening = "Spin Royale guard rejected:";
constexpr std::string_view kHoldLogOpening = "Spin Royale guard held the preset";
constexpr std::string_view kStanddownLogOpening = "Guard stood down, accepted";
// Rewording an opening so that its length changes stops the build here.
static_assert(kRejectLogOpening.size() == 27 && kHoldLogOpening.size() == 33 && kStanddownLogOpening.size() == 26);

constexpr std::string_view kTamperChannel = "overlay-tamper";
constexpr std::string_view kStanddownChannel = "sr-guard-standdown";
constexpr std::string_view kPausedEvent = "spinRoyale:paused";
constexpr std::string_view kMismatchSuffix = "_mismatch";

// At most the last six bytes, for log lines: "abcdefgh" gives "cdefgh" and "abc" stays whole. The
// min keeps the subtraction from wrapping on a short token.
std::string token_tail(std::string_view token) {
  return std::string(token.substr(token.size() - std::min<std::size_t>(6, token.size())));
}

Json paused_payload(bool paused) {
  Json payload = Json::object();
  payload["paused"] = paused;
  return payload;
}

// Stops at the maximum, because a wrap to zero would read as no findings or no earlier hold.
void bump(std::uint32_t& count) {
  if (count != std::numeric_limits<std::uint32_t>::max()) ++count;
}

// Waits on the executor of the calling coroutine. A cancelled wait throws out of the co_await, so
// the steps after it in the caller do not run.
asio::awaitable<void> sleep_ms(std::uint64_t ms) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await timer.async_wait(asio::use_awaitable);
}

// Claims the notice key for now; false when a notice went out under it less
// than 5 s ago. The map is shared with the live intake's keys: it is held to
// their cap, oldest first.
bool claim_notice(OverlayServerState& state, std::string key, std::uint64_t now) {
  auto keys = state.notice_keys.lock();
  if (auto it = keys->find(key); it != keys->end()) {
    // Signed, so a stored stamp ahead of now gives a negative gap and also counts as too soon.
    const std::int64_t since = static_cast<std::int64_t>(now - it->second);
    if (since < kNoticeEveryMs) return false;
  }
  keys->insert_or_assign(std::move(key), now);
  // Trimmed after the insert, so the new key counts toward the cap. A key dropped here can be
  // claimed again before its 5 s are over.
  live::keep_newest(*keys, kLastEventKeysCap, [](std::uint64_t at) { return at; });
  return true;
}

// The judge count and the pick stamp: together they name the episode a
// finding belongs to.
std::pair<std::uint64_t, std::uint64_t> episode_of(OverlayServerState& state, std::string_view token) {
  // Both numbers are read under one lock so they describe the same moment. A preset without a
  // record yields {0, 0}, so its findings share one episode.
  auto sr = state.spin_royale.lock();
  std::uint64_t judged = 0;
  if (auto it = sr->sync_counts.find(token); it != sr->sync_counts.end()) judged = it->second;
  const SrGuardRecord* record = sr_find_guard(*sr, token);
  return {judged, record ? record->last_pick_stamp : 0};
}

// Records the finding; true when it makes the preset's findings add up.
bool weigh_finding(OverlayServerState& state, const std::string& token, const std::string& code,
                   std::pair<std::uint64_t, std::uint64_t> episode) {
  // True when the preset has been held before. The count outlives a release, and with it one
  // counted finding is enough instead of two.
  bool prior = false;
  {
    auto counts = state.sr_reject_counts.lock();
    auto it = counts->find(token);
    prior = it != counts->end() && it->second != 0;
  }
  // Read before the notes are locked, so that the two locks do not nest.
  const bool held = is_preset_quarantined(state, token);
  // winner_mismatch, result_mismatch and spin_mismatch become one finding, so a single lost relay
  // that shows up under several of these codes in one episode is noted once.
  std::string normalised = code.ends_with(kMismatchSuffix) ? std::string("mismatch") : code;
  auto notes = state.sr_reject_notes.lock();
  auto it = notes->find(token);
  if (it == notes->end()) {
    // Forgetting another preset's notes only makes the guard slower to hold it.
    if (notes->size() >= kRejectNotesCap) notes->erase(notes->begin());
    it = notes->emplace(token, SrRejectNotes{}).first;
  }
  SrRejectNotes& record = it->second;
  // Clearing the set keeps the reports and cut totals, but a finding seen earlier in the same
  // episode can then be counted again.
  if (record.seen.size() >= kSeenFindingsCap) record.seen.clear();
  // A repeat of the same code in the same episode stops here and adds nothing.
  if (!record.seen.emplace(std::move(normalised), episode.first, episode.second).second) return false;
  bump(record.reports);
  if (sr_counted_code(code)) bump(record.cut);
  // Example without an earlier hold: coins_decreased brings cut to 1 and gives false; relabel in
  // the same episode brings it to 2 and gives true. A winner_mismatch leaves cut as it was, and
  // pick_spared is enough by itself.
  const bool adds_up = record.cut >= 2 || (record.cut == 1 && prior) || code == kSrHoldAtOnce;
  return adds_up && !held;
}

SidecarMessage log_line(std::string level, std::string text) { return report::Log{std::move(level), std::move(text)}; }

// The token is a reference, so the awaiting caller must keep the string alive until this finishes.
asio::awaitable<void> hold_preset(OverlayServerState& state, const std::string& token) {
  {
    auto held = state.quarantined_presets.lock();
    // Check and insert share one lock, before the first co_await, so of two tasks holding the same
    // preset only one goes on to count and announce it. At the cap the preset is neither held nor
    // counted.
    if (held->contains(token) || held->size() >= kQuarantinedCap) co_return;
    held->insert(token);
  }
  {
    auto counts = state.sr_reject_counts.lock();
    auto it = counts->find(token);
    if (it == counts->end()) {
      if (counts->size() >= kRejectCountsCap) counts->erase(counts->begin());
      it = counts->emplace(token, 0).first;
    }
    // This count is what weigh_finding later reads as an earlier hold.
    bump(it->second);
  }
  const std::string room = preset_room(token);
  co_await state.pages->room_join(room, std::string(kSrHeldRoom));
  co_await state.pages->emit_room(room, std::string(kPausedEvent), paused_payload(true));
  co_await send_host(state, log_line("warn", std::string(kHoldLogOpening) + " \u2026" + token_tail(token)));
  Json data = Json::object();
  data["game"] = "spinRoyale";
  data["event"] = "quarantine";
  // The event carries the whole token, whereas the log line shows only its tail.
  data["presetToken"] = token;
  data["code"] = kSrCutOffCode;
  data["reason"] = "quarantined: board cut off";
  co_await send_host_event(state, std::string(kTamperChannel), std::move(data));
}

}  // namespace

// "spin_mismatch: landed elsewhere" gives "spin_mismatch". A reason without a colon is used whole,
// and one that opens with a digit, such as "12 viewers: x", gives "unadmitted". An empty reason
// gives an empty code.
std::string reason_code(std::string_view reason) {
  std::string_view code = trim_unicode(reason.substr(0, reason.find(':')));
  // At most 40 characters, cut on a character boundary.
  std::size_t pos = 0;
  for (int chars = 0; chars < 40 && pos < code.size(); ++chars) utf8::next(code, pos);
  code = code.substr(0, pos);
  if (!code.empty() && code.front() >= '0' && code.front() <= '9') return "unadmitted";
  return std::string(code);
}

bool sr_guard_active_for(OverlayServerState& state, std::string_view token) {
  // The temporary lock lasts until the return expression is evaluated, so the check runs under it.
  return sr_guard_active(*state.spin_royale.lock(), token);
}

BoardClaim sr_claim_board(OverlayServerState& state, std::string_view token, std::string_view socket_id) {
  const std::uint64_t now = now_ms();
  {
    // Held for the whole decision: the claiming socket's keys are looked up
    // inside it, so a socket whose disconnect cleanup has already dropped
    // its keys never becomes the holder, and one whose cleanup is still to
    // come finds itself the holder there and hands the picks on.
    auto holders = state.sr_pick_holders.lock();
    std::string document;
    {
      auto keys = state.sr_socket_keys.lock();
      auto it = keys->find(socket_id);
      // A socket that has no keys, or whose keys name another preset, cannot claim.
      if (it == keys->end() || it->second.preset_token != token) return BoardClaim::Refused;
      document = it->second.picks_key;
    }
    auto held = holders->find(token);
    if (held != holders->end()) {
      const SrPickHolder& holder = held->second;
      if (holder.picks_key == document) {
        // The holder claiming again changes nothing and keeps its stored report and copy. Another
        // socket of the same document passes on and takes over as holder.
        if (holder.holder_socket == socket_id) return BoardClaim::Admitted;
      } else if (!holder.released) {
        // While the holder has not been released, a different document is turned away however long
        // the holder has been there.
        return BoardClaim::Refused;
      } else if (sat::sub_floor0(now, *holder.released) / 8 < kReleaseKeepsMs / 8) {
        // Fresh release: another document's page that has been reporting keeps it.
        auto reporting = state.sr_reporting_sockets.lock();
        auto keys = state.sr_socket_keys.lock();
        for (const auto& [id, key] : *keys) {
          if (key.preset_token == token && key.picks_key != document && reporting->contains(id)) {
            return BoardClaim::Refused;
          }
        }
      }
    }
    // Pruning runs only when a new record is about to be added, so the iterator found above is not
    // in use. Unreleased holders stay, which means the map can grow past the bound.
    if (held == holders->end() && holders->size() >= kPickHoldersPruneAbove) {
      // A release older than the window reads as no record at all.
      std::erase_if(*holders, [now](const auto& entry) {
        const auto& released = entry.second.released;
        return released && sat::sub_floor0(now, *released) >= kReleaseKeepsMs;
      });
    }
    // Replaces the whole record, which also clears any release stamp.
    holders->insert_or_assign(std::string(token), SrPickHolder{document, std::string(socket_id), std::nullopt});
  }
  {
    // Reached only when the holder changed: the socket starts its hold without the sync report and
    // parked copy it had left before. Both locks are taken after the holder lock is gone.
    auto reports = state.sr_sync_reports.lock();
    if (auto it = reports->find(socket_id); it != reports->end()) reports->erase(it);
  }
  {
    auto copies = state.sr_board_copies.lock();
    if (auto it = copies->find(socket_id); it != copies->end()) copies->erase(it);
  }
  return BoardClaim::Admitted;
}

std::optional<std::string> sr_holder_socket(OverlayServerState& state, std::string_view token) {
  auto holders = state.sr_pick_holders.lock();
  auto it = holders->find(token);
  if (it == holders->end()) return std::nullopt;
  // Given whether or not the record is marked as released, so a result does not prove that the
  // socket is still there.
  return it->second.holder_socket;
}

// Puts the legacy code in front, so reason_code later reads "legacy" from "legacy: relabel: x" and
// the finding is reported but not weighed. Sockets outside the legacy set get their reason back
// unchanged.
std::string mark_legacy_reason(OverlayServerState& state, std::string_view socket_id, std::string reason) {
  {
    auto legacy = state.sr_legacy_sockets.lock();
    if (legacy->find(socket_id) == legacy->end()) return reason;
  }
  const std::uint64_t now = now_ms();
  bool settled = false;
  {
    auto marks = state.sr_reload_marks.lock();
    auto it = marks->find(socket_id);
    // With reloads at 0 s and 4 s the mark stays at 10 s and goes at 15 s. With a single reload it
    // stays however much time passes.
    settled = it != marks->end() && it->second.size() >= kReloadMarksKept &&
              static_cast<std::int64_t>(now - it->second.front()) >= kLegacySettleMs;
  }
  if (settled) return reason;
  return std::string(kSrLegacyCode) + ": " + reason;
}

asio::awaitable<void> note_reload(OverlayServerState& state, std::string socket_id, std::string token,
                                  std::uint64_t now) {
  if (!push_overlay_reload(state, socket_id, token, now)) co_return;
  auto marks = state.sr_reload_marks.lock();
  // Runs before the new time is stored, so a socket whose own marks went stale starts counting
  // afresh.
  if (marks->size() > kReloadMarksPruneAbove) {
    std::erase_if(*marks, [now](const auto& entry) {
      return entry.second.empty() || sat::sub_floor0(now, entry.second.back()) >= kReloadMarkStaleMs;
    });
  }
  auto& list = (*marks)[socket_id];
  // Only the first two times are kept. Later reloads are ignored, so front() remains the first
  // reload, from which mark_legacy_reason measures.
  if (list.size() < kReloadMarksKept) list.push_back(now);
}

asio::awaitable<void> sr_guard_reject(OverlayServerState& state, std::string token, std::string label,
                                      std::string reason, std::uint64_t now) {
  const std::string code = reason_code(reason);
  // Taken before anything suspends, so the weighing and the event name the same episode even if
  // the game moves on meanwhile.
  const std::pair<std::uint64_t, std::uint64_t> episode = episode_of(state, token);

  bool hold = false;
  // Refused codes, stand-downs other than spin_mismatch, and findings without a token skip the
  // weighing but are still reported below.
  if (!token.empty() && code != kSrCutOffCode && sr_cut_off_code(code) && sr_guard_active_for(state, token)) {
    hold = weigh_finding(state, token, code, episode);
  }

  // Limits only the notices: the finding has already been weighed, and a hold still follows when
  // this one is silenced.
  if (claim_notice(state, "sr-reject:" + token + ":" + code, now)) {
    co_await send_host(state, log_line("warn", std::string(kRejectLogOpening) + " " + label + " \u2026" +
                                                   token_tail(token) + ": " + reason));
    Json data = Json::object();
    data["game"] = "spinRoyale";
    data["event"] = label;
    data["presetToken"] = token;
    data["code"] = code;
    data["reason"] = reason;
    data["episode"] = std::to_string(episode.first) + ":" + std::to_string(episode.second);
    co_await send_host_event(state, std::string(kTamperChannel), std::move(data));
  }

  // Comes last, so the finding that led to the hold is announced before the hold itself.
  if (hold) co_await hold_preset(state, token);
}

asio::awaitable<void> release_quarantine(OverlayServerState& state, std::string token) {
  {
    // Notes go even when the preset is not held, so counted findings start again from zero.
    auto notes = state.sr_reject_notes.lock();
    if (auto it = notes->find(token); it != notes->end()) notes->erase(it);
  }
  bool was_held = false;
  {
    auto held = state.quarantined_presets.lock();
    if (auto it = held->find(token); it != held->end()) {
      held->erase(it);
      was_held = true;
    }
  }
  const std::string room = preset_room(token);
  if (was_held) co_await state.pages->room_leave(room, std::string(kSrHeldRoom));
  // Sent whether or not the preset was held; only the room change depends on it.
  co_await state.pages->emit_room(room, std::string(kPausedEvent), paused_payload(false));
}

asio::awaitable<void> release_all_quarantines(OverlayServerState& state) {
  // Works on a copy, because each release erases from the live set and suspends. A preset held
  // after the copy is taken stays held.
  const KeySet held = *state.quarantined_presets.lock();
  for (const std::string& token : held) co_await release_quarantine(state, token);
}

// Owns its handle and strings, since it outlives the call that started it. After the delay it
// reports the socket only if it is still connected and has not reported.
asio::awaitable<void> silent_token_holder_task(HostPtr state, std::string token, std::string socket_id) {
  co_await sleep_ms(state->silent_holder_delay_ms);
  if (!co_await state->pages->connected(socket_id)) co_return;
  {
    auto reporting = state->sr_reporting_sockets.lock();
    if (reporting->contains(socket_id)) co_return;
  }
  co_await sr_guard_reject(*state, std::move(token), "connect", std::string(kSrSilentHolderCode) + ": silent token holder",
                           now_ms());
}

asio::awaitable<void> sr_guard_standdown(OverlayServerState& state, std::string token, std::string label,
                                         std::string reason) {
  const std::string code = reason_code(reason);
  const std::uint64_t now = now_ms();
  if (claim_notice(state, "sr-standdown:" + token + ":" + code, now)) {
    co_await send_host(state, log_line("info", std::string(kStanddownLogOpening) + " " + label + " \u2026" +
                                                   token_tail(token) + ": " + reason));
  }
  // Unlike a rejection, the event goes out every time and only the log line is limited. The
  // strings are moved from here on, so the log line has to be built first.
  Json data = Json::object();
  data["game"] = "spinRoyale";
  data["event"] = std::move(label);
  data["presetToken"] = std::move(token);
  data["code"] = code;
  data["reason"] = std::move(reason);
  co_await send_host_event(state, std::string(kStanddownChannel), std::move(data));
}

asio::awaitable<void> drain_standdowns(OverlayServerState& state, std::string label) {
  std::vector<std::pair<std::string, std::string>> queued;
  // The swap empties the queue under a lock that ends with this statement. Findings queued while
  // these are being sent wait for the next drain.
  state.spin_royale.lock()->absorbed_findings.swap(queued);
  // The label is copied on each pass because every finding needs it, while token and reason are
  // used once and moved.
  for (auto& [token, reason] : queued) co_await sr_guard_standdown(state, std::move(token), label, std::move(reason));
}

// Holds the state through its own handle for as long as the drain runs, which the version taking a
// reference leaves to its caller.
asio::awaitable<void> drain_standdowns_task(HostPtr state, std::string label) {
  co_await drain_standdowns(*state, std::move(label));
}

}  // namespace cv::overlay::host
