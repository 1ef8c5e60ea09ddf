// The second-copy check: the copy is answered with the pick logged for the
// wheel its last sync shows, or one drawn on the server's wheel replayed to
// that state, laid onto the copy's own cells; the answer goes out without
// waiting.
#include "overlay/pages/spin_royale/second_copy.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/saturating.h"
#include "games/page_events.h"
#include "games/spin_royale/spin_royale.h"
#include "overlay/game_host/game_timers.h"
#include "overlay/game_host/spin_royale/sr_guard.h"
#include "overlay/pages/spin_royale/spin_command.h"

namespace cv::overlay::pages {

namespace asio = boost::asio;

namespace {

// The guard's code for two copies of one board that differ, this one rolling its own.
constexpr std::string_view kCopiesDiffer = sr_codes::kCopiesDiffer;
static_assert(kCopiesDiffer.size() == 13);

enum class Kind { Spin, Plain, Wait };

struct Decision {
  Kind kind = Kind::Plain;
  std::optional<Pick> pick;
  std::optional<std::string> rolls_own;  // the stand-down, when the copy rolls its own
};

std::uint64_t cell_total(const SrSliceCounts& cells) {
  std::uint64_t total = 0;
  for (const auto& [user, n] : cells) total = sat::add(total, n);
  return total;
}

// The copy's own draw on its own wheel, not logged: nothing the server knows
// of says what it should show.
Decision roll_own(const Json& doc, const SrSliceCounts& cells, const Json& settings, std::uint64_t now) {
  Decision d;
  d.rolls_own = std::string(kCopiesDiffer) + ": a second copy shows a round the board does not (" +
                std::to_string(cells.size()) + " viewers, " + std::to_string(cell_total(cells)) +
                " cells); it rolls its own";
  d.pick = sr_weighted_pick(doc, settings, now);
  d.kind = d.pick ? Kind::Spin : Kind::Plain;
  return d;
}

// The server's wheel as it was when it looked like the copy's: itself, or
// with the cuts of the logged elimination picks replayed oldest first.
std::optional<Json> copy_wheel(const SpinRoyaleState& sr, std::string_view token, const SrSliceCounts& cells,
                               const std::vector<PickLogRecord>* log) {
  const Json* current = sr_current_sync(sr, token);
  if (!current) return std::nullopt;
  Json wheel = *current;
  if (sr_slice_counts_by_user(wheel) == cells) return wheel;
  if (!log) return std::nullopt;
  for (const PickLogRecord& rec : *log) {
    if (!rec.pick.elimination) continue;
    std::set<std::string, std::less<>> on_wheel;
    for (WheelSlice& s : sr_wheel_slices(wheel)) on_wheel.insert(std::move(s.id));
    std::set<std::string, std::less<>> cut;
    if (on_wheel.contains(rec.pick.landed_slot)) cut.insert(rec.pick.landed_slot);
    for (const auto& [user, slot] : rec.pick.extras) {
      if (on_wheel.contains(slot)) cut.insert(slot);
    }
    if (cut.empty()) continue;
    wheel = sr_sync_without_cut_slices(wheel, cut);
    if (sr_slice_counts_by_user(wheel) == cells) return wheel;
  }
  return std::nullopt;
}

// What the copy gets.
Decision judge_copy(SpinRoyaleState& sr, std::string_view token, const Json& doc, std::uint64_t now, bool forced) {
  if (!sr_guard_active(sr, token)) return {};
  const SrSliceCounts cells = sr_slice_counts_by_user(doc);
  const Json settings = sr_effective_settings(sr, token);
  std::optional<SrSliceCounts> server;
  if (const Json* current = sr_current_sync(sr, token)) server = sr_slice_counts_by_user(*current);
  const SrPreset* preset = sr_find_preset(sr, token);
  const std::vector<PickLogRecord>* log = preset && !preset->pick_log.empty() ? &preset->pick_log : nullptr;

  std::optional<Pick> candidate;
  if (log) {
    // A pick the board was served is the copy's too only while the board has
    // not moved on from that wheel, or when it is the board's latest.
    for (auto it = log->rbegin(); it != log->rend(); ++it) {
      if (it->slice_counts != cells) continue;
      if (!it->served || !server || it == log->rbegin() || *server != cells) candidate = it->pick;
      break;
    }
  }
  if (!candidate) {
    const std::size_t unserved =
        log ? static_cast<std::size_t>(std::count_if(log->begin(), log->end(),
                                                     [](const PickLogRecord& rec) { return !rec.served; }))
            : 0;
    std::optional<Json> wheel = copy_wheel(sr, token, cells, log);
    if (!wheel) {
      if (!forced) return Decision{Kind::Wait, std::nullopt, std::nullopt};
      return roll_own(doc, cells, settings, now);
    }
    if (unserved > kMaxCopyPicks) return roll_own(doc, cells, settings, now);
    std::optional<Pick> pick = sr_weighted_pick(*wheel, settings, now);
    if (!pick) return {};
    // Logged so that later copies showing this wheel, and the board when it
    // gets there, show the same result.
    sr_log_issued_pick(sr, token, cells, *pick, false);
    candidate = std::move(pick);
  }
  std::optional<Pick> resolved = sr_resolve_pick_slices(*candidate, doc);
  if (!resolved) return roll_own(doc, cells, settings, now);
  resolved->issued_ms = now;
  return Decision{Kind::Spin, std::move(resolved), std::nullopt};
}

// Takes the copy's parked request; with `parked_at`, only the one parked then.
std::optional<game::SrBoardCopy> take_parked(State& state, const std::string& id,
                                             std::optional<std::uint64_t> parked_at) {
  auto& copies = state.sr_board_copies;
  auto it = copies.find(id);
  if (it == copies.end() || (parked_at && it->second.parked_at != *parked_at)) return std::nullopt;
  game::SrBoardCopy parked = std::move(it->second);
  copies.erase(it);
  return parked;
}

void check_copy(State& state, const SrPage& copy, const std::string& token, CopyPlayers players, std::uint64_t now,
                bool forced, std::optional<std::uint64_t> expected_parked_at) {
  // A parked request answers only in the round it was parked in.
  std::uint64_t round = sr_spin_round(state, token);
  if (players.from_parked) {
    auto& copies = state.sr_board_copies;
    if (auto it = copies.find(copy.id); it != copies.end() && it->second.preset_token == token) round = it->second.round;
  }
  if (!sr_spins_open(state, token, round)) {
    // Held since the copy asked: it is paused, and asks again once released.
    // Reset or started anew: the copy was told, and its request has gone with its round.
    auto& copies = state.sr_board_copies;
    if (auto it = copies.find(copy.id); it != copies.end() && it->second.preset_token == token) copies.erase(it);
    return;
  }
  std::optional<std::uint64_t> count = players.reported;
  std::optional<std::uint64_t> kept_parked_at;
  if (players.from_parked) {
    std::optional<game::SrBoardCopy> parked = take_parked(state, copy.id, expected_parked_at);
    if (!parked || sat::sub_floor0(now, parked->parked_at) > kParkedCopyLifeMs) return;
    count = parked->players_reported;
    kept_parked_at = parked->parked_at;
  }

  std::optional<Json> doc;
  {
    auto& reports = state.sr_sync_reports;
    if (auto it = reports.find(copy.id); it != reports.end()) doc = it->second;
  }

  Decision d;
  if (!forced && doc && count && *count != sr_player_count(*doc)) {
    // Its last sync does not show the wheel it spins yet.
    d.kind = Kind::Wait;
  } else if (doc) {
    d = judge_copy(state.spin_royale, token, *doc, now, forced);
  }

  if (d.rolls_own && claim_sr_notice(state, "sr-copy-rolls:" + token, now, kCopyNoticeEveryMs)) {
    queue_sr_standdown(state.spin_royale, token, std::move(*d.rolls_own));
    state.tasks.spawn(game::drain_standdowns_task(state.shared_from_this(), std::string(game_events::kSrSpinRequest)));
  }

  if (d.kind == Kind::Wait) {
    const std::uint64_t parked_at = kept_parked_at.value_or(now);
    {
      auto& copies = state.sr_board_copies;
      if (!copy.live()) return;  // its disconnect cleanup has passed
      copies.insert_or_assign(copy.id, game::SrBoardCopy{count, token, copy.id, copy.gone, parked_at, round});
    }
    if (!kept_parked_at) state.tasks.spawn(board_copy_recheck_task(state.shared_from_this(), copy, parked_at));
    return;
  }
  state.sr_board_copies.erase(copy.id);
  send_sr_spin(state, token, copy.id, now, d.pick);
}

}  // namespace

void second_copy_check(State& state, const SrPage& copy, const std::string& token, CopyPlayers players,
                       std::uint64_t now, bool forced) {
  check_copy(state, copy, token, players, now, forced, std::nullopt);
}

void recheck_board_copies(State& state, const std::string& token) {
  std::vector<SrPage> copies;
  {
    auto& parked = state.sr_board_copies;
    for (const auto& [id, entry] : parked) {
      if (entry.preset_token == token) copies.push_back(SrPage{id, entry.gone});
    }
  }
  for (const SrPage& copy : copies) second_copy_check(state, copy, token, kCopyPlayersParked, game_now(state), false);
}

asio::awaitable<void> board_copy_recheck_task(game::StatePtr state, SrPage copy, std::uint64_t parked_at) {
  co_await game::game_sleep(*state, kBoardCopyRecheck);
  if (!copy.live()) co_return;
  std::string token;
  {
    auto& parked = state->sr_board_copies;
    auto it = parked.find(copy.id);
    if (it == parked.end() || it->second.parked_at != parked_at) co_return;
    token = it->second.preset_token;
  }
  check_copy(*state, copy, token, kCopyPlayersParked, game_now(*state), true, parked_at);
}

}  // namespace cv::overlay::pages
