#include "overlay/game_host/spin_royale/sr_guard.h"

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
#include "games/host_events.h"
#include "games/page_events.h"
#include "games/spin_royale/state.h"
#include "overlay/game_host/connect/profile_card.h"
#include "overlay/game_host/notice_claim.h"
#include "overlay/game_host/page_way/host_send.h"
#include "overlay/game_host/spin_royale/sr_reasons.h"

namespace cv::overlay::game {

namespace asio = boost::asio;

namespace {

// A release this old no longer keeps the picks for the document that left.
constexpr std::uint64_t kReleaseKeepsMs = 15'000;
// The legacy mark stays until a page's first reload is this old and it has
// been reloaded twice.
constexpr std::int64_t kLegacySettleMs = 15'000;
constexpr std::size_t kReloadMarksKept = 2;
constexpr std::size_t kReloadMarksPruneAbove = 256;
constexpr std::uint64_t kReloadMarkStaleMs = 600'000;
// Notices under one key are merged when they come sooner than this.
constexpr std::int64_t kNoticeEveryMs = 5'000;
// A preset's seen findings are forgotten past this many.
constexpr std::size_t kSeenFindingsCap = 257;

// Bounds of the maps keyed by preset tokens that pages choose.
constexpr std::size_t kPickHoldersPruneAbove = 1024;
constexpr std::size_t kRejectNotesCap = 1024;
constexpr std::size_t kRejectCountsCap = 4096;
constexpr std::size_t kQuarantinedCap = 4096;
// Full notes and counts drop their oldest invented presets down to 7/8 at
// once, so the search for them runs once per many new presets.
constexpr std::size_t kRejectNotesKeep = kRejectNotesCap - kRejectNotesCap / 8;
constexpr std::size_t kRejectCountsKeep = kRejectCountsCap - kRejectCountsCap / 8;

constexpr std::string_view kRejectLogOpening = "Spin Royale guard rejected:";
constexpr std::string_view kHoldLogOpening = "Spin Royale guard held the preset";
constexpr std::string_view kStanddownLogOpening = "Guard stood down, accepted";
constexpr std::string_view kNoRoomLogOpening = "Spin Royale guard could not hold the preset";
static_assert(kRejectLogOpening.size() == 27 && kHoldLogOpening.size() == 33 && kStanddownLogOpening.size() == 26);

constexpr std::string_view kStanddownChannel = "sr-guard-standdown";
constexpr std::string_view kMismatchSuffix = "_mismatch";

std::string token_tail(std::string_view token) {
  return std::string(token.substr(token.size() - std::min<std::size_t>(6, token.size())));
}

Json paused_payload(bool paused) {
  Json payload = Json::object();
  payload["paused"] = paused;
  return payload;
}

void bump(std::uint32_t& count) {
  if (count != std::numeric_limits<std::uint32_t>::max()) ++count;
}

// The judge count and the pick stamp: together they name the episode a
// finding belongs to.
std::pair<std::uint64_t, std::uint64_t> episode_of(OverlayServerState& state, std::string_view token) {
  auto& sr = state.spin_royale;
  std::uint64_t judged = 0;
  if (const SrPreset* preset = sr_find_preset(sr, token)) judged = preset->sync_count;
  const SrGuardRecord* record = sr_find_guard(sr, token);
  return {judged, record ? record->last_pick_stamp : 0};
}

// When the preset's pages last sent a Spin Royale event; 0 once the page
// bound forgot it.
std::uint64_t page_activity(const OverlayServerState& state, std::string_view token) {
  const std::uint64_t* seen = state.sr_presets.find<&SrHostPreset::page_seen>(token);
  return seen ? *seen : 0;
}

// Makes room under `cap` for `token` in a part of the preset records: the
// least recently active invented presets lose the part, down to `keep`
// presets with it (their tokens added to `evicted`), never a preset of the
// host's own. False when every preset with the part is the host's, unless
// `token` is the host's too and `host_beyond_cap` lets it in (the host
// bounds how many presets it names; pages never can).
template <auto Part, typename Activity>
bool make_room(OverlayServerState& state, std::size_t cap, std::size_t keep, std::string_view token,
               Activity activity, bool host_beyond_cap, std::vector<std::string>* evicted = nullptr) {
  SrHostPresets& presets = state.sr_presets;
  const std::size_t size = presets.count<Part>();
  if (size < cap || presets.has<Part>(token)) return true;
  const SpinRoyaleState& sr = state.spin_royale;
  std::vector<std::pair<std::uint64_t, std::string_view>> invented;
  presets.for_each<Part>([&](std::string_view key, const auto& part) {
    if (!sr_host_preset(sr, key)) invented.emplace_back(activity(key, part), key);
  });
  if (invented.empty()) return host_beyond_cap && sr_host_preset(sr, token);
  const std::size_t drop = std::clamp<std::size_t>(size - std::min(size, keep), 1, invented.size());
  const auto by_activity = [](const auto& x, const auto& y) { return x.first < y.first; };
  std::nth_element(invented.begin(), invented.begin() + static_cast<std::ptrdiff_t>(drop - 1), invented.end(),
                   by_activity);
  for (std::size_t i = 0; i < drop; ++i) {
    if (evicted) evicted->emplace_back(invented[i].second);
    presets.drop<Part>(invented[i].second);
  }
  return true;
}

// Records the finding; true when it makes the preset's findings add up.
bool weigh_finding(OverlayServerState& state, const std::string& token, const std::string& code,
                   std::pair<std::uint64_t, std::uint64_t> episode, std::uint64_t now) {
  SrHostPresets& presets = state.sr_presets;
  const std::uint32_t* holds = presets.find<&SrHostPreset::hold_count>(token);
  const bool prior = holds && *holds != 0;
  const bool held = is_preset_quarantined(state, token);
  std::string normalised = code.ends_with(kMismatchSuffix) ? std::string("mismatch") : code;
  SrRejectNotes* notes = presets.find<&SrHostPreset::reject_notes>(token);
  if (!notes) {
    // Forgetting an invented preset's notes only makes the guard slower to hold it.
    const auto noted_at = [](std::string_view, const SrRejectNotes& noted) { return noted.at; };
    if (!make_room<&SrHostPreset::reject_notes>(state, kRejectNotesCap, kRejectNotesKeep, token, noted_at, true)) {
      return false;
    }
    notes = &presets.get_or_add<&SrHostPreset::reject_notes>(token);
  }
  SrRejectNotes& record = *notes;
  record.at = std::max(record.at, now);
  if (record.seen.size() >= kSeenFindingsCap) record.seen.clear();
  if (!record.seen.emplace(std::move(normalised), episode.first, episode.second).second) return false;
  bump(record.reports);
  if (sr_counted_code(code)) bump(record.cut);
  const bool adds_up = record.cut >= 2 || (record.cut == 1 && prior) || code == kSrHoldAtOnce;
  return adds_up && !held;
}

SidecarMessage log_line(std::string level, std::string text) { return report::Log{std::move(level), std::move(text)}; }

// What the verdict's hold came to.
struct Hold {
  bool taken = false;
  bool no_room = false;                // every held preset is the host's
  std::vector<std::string> made_room;  // the invented preset released for it
};

// The hold itself, made with the verdict that decides it. A full set makes
// room by releasing the least recently active invented preset.
Hold take_hold(OverlayServerState& state, const std::string& token, std::uint64_t now) {
  Hold hold;
  SrHostPresets& presets = state.sr_presets;
  if (presets.has<&SrHostPreset::held_at>(token)) return hold;
  const auto held_activity = [&state](std::string_view key, std::uint64_t held_at) {
    return std::max(held_at, page_activity(state, key));
  };
  if (!make_room<&SrHostPreset::held_at>(state, kQuarantinedCap, kQuarantinedCap - 1, token, held_activity, false,
                                         &hold.made_room)) {
    hold.no_room = true;
    return hold;
  }
  for (const std::string& released : hold.made_room) presets.drop<&SrHostPreset::reject_notes>(released);
  presets.put<&SrHostPreset::held_at>(token, now);
  hold.taken = true;
  std::uint32_t* holds = presets.find<&SrHostPreset::hold_count>(token);
  if (!holds) {
    const auto count_activity = [&state](std::string_view key, std::uint32_t) { return page_activity(state, key); };
    if (!make_room<&SrHostPreset::hold_count>(state, kRejectCountsCap, kRejectCountsKeep, token, count_activity,
                                              true)) {
      return hold;
    }
    holds = &presets.get_or_add<&SrHostPreset::hold_count>(token);
  }
  bump(*holds);
  return hold;
}

// The host's tamper event about a verdict's hold, taken or not.
Json quarantine_event(const std::string& token, std::string_view reason) {
  Json data = Json::object();
  data["game"] = "spinRoyale";
  data["event"] = "quarantine";
  data["presetToken"] = token;
  data["code"] = kSrCutOffCode;
  data["reason"] = std::string(reason);
  return data;
}

// A hold the verdict could not make: the host hears of it.
asio::awaitable<void> report_no_room(OverlayServerState& state, const std::string& token) {
  co_await send_host(state, log_line("warn", std::string(kNoRoomLogOpening) + " \u2026" + token_tail(token) +
                                                 ": as many presets are held as the guard keeps"));
  Json event = quarantine_event(token, "quarantined: not held, too many presets held");
  co_await send_host_event(state, std::string(game_events::kHostTamper), std::move(event));
}

// What a hold taken earlier owes the pages and the host. A release may run
// in any wait here, so the pages move into "sr:q" and are paused only while
// the hold stands; a release that came while they moved in has already
// unpaused them, and they move out again.
asio::awaitable<void> announce_hold(OverlayServerState& state, const std::string& token) {
  const std::string room = preset_room(token);
  if (is_preset_quarantined(state, token)) {
    co_await state.pages->room_join(room, std::string(kSrHeldRoom));
    if (is_preset_quarantined(state, token)) {
      co_await state.pages->emit_room(room, std::string(game_events::kSrPaused), paused_payload(true));
    } else {
      co_await state.pages->room_leave(room, std::string(kSrHeldRoom));
    }
  }
  co_await send_host(state, log_line("warn", std::string(kHoldLogOpening) + " \u2026" + token_tail(token)));
  Json event = quarantine_event(token, "quarantined: board cut off");
  co_await send_host_event(state, std::string(game_events::kHostTamper), std::move(event));
}

// Lifts the hold and forgets the preset's notes; true when it was held.
bool lift_hold(OverlayServerState& state, const std::string& token) {
  state.sr_presets.drop<&SrHostPreset::reject_notes>(token);
  return state.sr_presets.drop<&SrHostPreset::held_at>(token);
}

// The pages of a preset whose hold was lifted leave "sr:q" and are
// unpaused, unless a verdict held the preset again meanwhile.
asio::awaitable<void> unpause_pages(OverlayServerState& state, std::string token, bool was_held) {
  const std::string room = preset_room(token);
  if (was_held) co_await state.pages->room_leave(room, std::string(kSrHeldRoom));
  if (is_preset_quarantined(state, token)) co_return;
  co_await state.pages->emit_room(room, std::string(game_events::kSrPaused), paused_payload(false));
}

}  // namespace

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
  return sr_guard_active(state.spin_royale, token);
}

BoardClaim sr_claim_board(OverlayServerState& state, std::string_view token, std::string_view socket_id) {
  const std::uint64_t now = game_now(state);
  {
    // One decision with no wait: a socket whose disconnect cleanup has
    // already dropped its keys never becomes the holder, and one whose
    // cleanup is still to come finds itself the holder there and hands the
    // picks on.
    SrHostPresets& presets = state.sr_presets;
    std::string document;
    {
      auto& keys = state.sr_socket_keys;
      auto it = keys.find(socket_id);
      if (it == keys.end() || it->second.preset_token != token) return BoardClaim::Refused;
      document = it->second.picks_key;
    }
    const SrPickHolder* held = presets.find<&SrHostPreset::pick_holder>(token);
    if (held) {
      const SrPickHolder& holder = *held;
      if (holder.picks_key == document) {
        if (holder.holder_socket == socket_id) return BoardClaim::Admitted;
      } else if (!holder.released) {
        return BoardClaim::Refused;
      } else if (sat::sub_floor0(now, *holder.released) / 8 < kReleaseKeepsMs / 8) {
        // Fresh release: another document's page that has been reporting keeps it.
        auto& reporting = state.sr_reporting_sockets;
        auto& keys = state.sr_socket_keys;
        for (const auto& [id, key] : keys) {
          if (key.preset_token == token && key.picks_key != document && reporting.contains(id)) {
            return BoardClaim::Refused;
          }
        }
      }
    }
    if (!held && presets.count<&SrHostPreset::pick_holder>() >= kPickHoldersPruneAbove) {
      // A release older than the window reads as no record at all.
      presets.drop_if<&SrHostPreset::pick_holder>([now](const SrPickHolder& holder) {
        return holder.released && sat::sub_floor0(now, *holder.released) >= kReleaseKeepsMs;
      });
    }
    presets.put<&SrHostPreset::pick_holder>(token, SrPickHolder{document, std::string(socket_id), std::nullopt});
  }
  {
    auto& reports = state.sr_sync_reports;
    if (auto it = reports.find(socket_id); it != reports.end()) reports.erase(it);
  }
  {
    auto& copies = state.sr_board_copies;
    if (auto it = copies.find(socket_id); it != copies.end()) copies.erase(it);
  }
  return BoardClaim::Admitted;
}

std::optional<std::string> sr_holder_socket(OverlayServerState& state, std::string_view token) {
  const SrPickHolder* holder = state.sr_presets.find<&SrHostPreset::pick_holder>(token);
  if (!holder) return std::nullopt;
  return holder->holder_socket;
}

std::string mark_legacy_reason(OverlayServerState& state, std::string_view socket_id, std::string reason) {
  {
    auto& legacy = state.sr_legacy_sockets;
    if (legacy.find(socket_id) == legacy.end()) return reason;
  }
  const std::uint64_t now = game_now(state);
  bool settled = false;
  {
    auto& marks = state.sr_reload_marks;
    auto it = marks.find(socket_id);
    settled = it != marks.end() && it->second.size() >= kReloadMarksKept &&
              static_cast<std::int64_t>(now - it->second.front()) >= kLegacySettleMs;
  }
  if (settled) return reason;
  return std::string(kSrLegacyCode) + ": " + reason;
}

asio::awaitable<void> note_reload(OverlayServerState& state, std::string socket_id, std::string token,
                                  std::uint64_t now) {
  if (!push_overlay_reload(state, socket_id, token, now)) co_return;
  auto& marks = state.sr_reload_marks;
  if (marks.size() > kReloadMarksPruneAbove) {
    std::erase_if(marks, [now](const auto& entry) {
      return entry.second.empty() || sat::sub_floor0(now, entry.second.back()) >= kReloadMarkStaleMs;
    });
  }
  auto& list = marks[socket_id];
  if (list.size() < kReloadMarksKept) list.push_back(now);
}

asio::awaitable<void> sr_guard_reject(OverlayServerState& state, std::string token, std::string label,
                                      std::string reason, std::uint64_t now) {
  const std::string code = reason_code(reason);
  const std::pair<std::uint64_t, std::uint64_t> episode = episode_of(state, token);

  // Decided and held before anything waits: a switch to observe or a
  // release that comes during the sends below finds the hold and lifts it.
  Hold hold;
  if (!token.empty() && code != kSrCutOffCode && sr_cut_off_code(code) && sr_guard_active_for(state, token) &&
      weigh_finding(state, token, code, episode, now)) {
    hold = take_hold(state, token, now);
  }

  if (claim_notice(state, "sr-reject:" + token + ":" + code, now, kNoticeEveryMs) == 0) {
    co_await send_host(state, log_line("warn", std::string(kRejectLogOpening) + " " + label + " \u2026" +
                                                   token_tail(token) + ": " + reason));
    Json data = Json::object();
    data["game"] = "spinRoyale";
    data["event"] = label;
    data["presetToken"] = token;
    data["code"] = code;
    data["reason"] = reason;
    data["episode"] = std::to_string(episode.first) + ":" + std::to_string(episode.second);
    co_await send_host_event(state, std::string(game_events::kHostTamper), std::move(data));
  }

  for (std::string& released : hold.made_room) co_await unpause_pages(state, std::move(released), true);
  if (hold.taken) co_await announce_hold(state, token);
  if (hold.no_room) co_await report_no_room(state, token);
}

asio::awaitable<void> release_quarantine(OverlayServerState& state, std::string token) {
  const bool was_held = lift_hold(state, token);
  co_await unpause_pages(state, std::move(token), was_held);
}

asio::awaitable<void> release_all_quarantines(OverlayServerState& state) {
  std::vector<std::string> held = lift_all_holds(state);
  for (std::string& token : held) co_await unpause_pages(state, std::move(token), true);
}

std::vector<std::string> lift_all_holds(OverlayServerState& state) {
  std::vector<std::string> held;
  held.reserve(state.sr_presets.count<&SrHostPreset::held_at>());
  state.sr_presets.for_each<&SrHostPreset::held_at>(
      [&held](std::string_view token, std::uint64_t) { held.emplace_back(token); });
  for (const std::string& token : held) lift_hold(state, token);
  return held;
}

asio::awaitable<void> unpause_released(OverlayServerState& state, std::vector<std::string> tokens) {
  for (std::string& token : tokens) co_await unpause_pages(state, std::move(token), true);
}

asio::awaitable<void> silent_token_holder_task(StatePtr state, std::string token, std::string socket_id) {
  co_await game_sleep(*state, std::chrono::milliseconds(state->silent_holder_delay_ms));
  if (!co_await state->pages->connected(socket_id)) co_return;
  {
    auto& reporting = state->sr_reporting_sockets;
    if (reporting.contains(socket_id)) co_return;
  }
  co_await sr_guard_reject(*state, std::move(token), "connect", std::string(kSrSilentHolderCode) + ": silent token holder",
                           game_now(*state));
}

asio::awaitable<void> sr_guard_standdown(OverlayServerState& state, std::string token, std::string label,
                                         std::string reason) {
  const std::string code = reason_code(reason);
  const std::uint64_t now = game_now(state);
  if (claim_notice(state, "sr-standdown:" + token + ":" + code, now, kNoticeEveryMs) == 0) {
    co_await send_host(state, log_line("info", std::string(kStanddownLogOpening) + " " + label + " \u2026" +
                                                   token_tail(token) + ": " + reason));
  }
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
  state.spin_royale.absorbed_findings.swap(queued);
  for (auto& [token, reason] : queued) co_await sr_guard_standdown(state, std::move(token), label, std::move(reason));
}

asio::awaitable<void> drain_standdowns_task(StatePtr state, std::string label) {
  co_await drain_standdowns(*state, std::move(label));
}

}  // namespace cv::overlay::game
