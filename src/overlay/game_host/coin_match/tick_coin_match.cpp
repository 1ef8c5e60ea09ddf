// Coin Match on the tick: endings that came due, the pruning of the gift and
// vouch bookkeeping, and each running match's clock with its snipe delays,
// tie overtime rounds and the start of its ending.
#include <algorithm>
#include <string>
#include <tuple>
#include <utility>

#include "common/lenient_json.h"
#include "common/saturating.h"
#include "overlay/game_host/tick/tick_games.h"

namespace cv::overlay::game {

namespace {

void append(CoinMatchOutputs& to, CoinMatchOutputs from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

void append_state(CoinMatchOutputs& to, const CoinMatchBundle& bundle, const std::string& token, std::uint64_t now) {
  if (auto item = coin_match_state_output(bundle, token, std::nullopt, now)) to.push_back(std::move(*item));
}

void mark_changed(CoinMatchBundle& bundle, const std::string& token) {
  if (std::find(bundle.changed.begin(), bundle.changed.end(), token) == bundle.changed.end()) {
    bundle.changed.push_back(token);
  }
}

std::int64_t seconds_i64(std::uint64_t secs) { return sat::to_i64(secs); }

// True once `every` ms have passed since `mark`, which then moves to now. A
// mark from the future (the clock stepped back) moves to now as well.
bool prune_is_due(std::uint64_t& mark, std::uint64_t now, std::uint64_t every) {
  // The first test guards the unsigned subtraction: with a mark of 5000 and now at 4000, now -
  // mark would wrap to a huge number and read as overdue.
  if (now >= mark && now - mark < every) return false;
  // Read before the mark moves. After a clock step back the answer is false, and the next prune
  // waits a full interval from the new mark.
  const bool due = now >= mark;
  mark = now;
  return due;
}

template <typename Map, typename Stale>
void erase_if(Map& map, Stale stale) {
  for (auto it = map.begin(); it != map.end();) {
    it = stale(*it) ? map.erase(it) : std::next(it);
  }
}

void prune_bookkeeping(LocalOverlayState& local, std::uint64_t now) {
  if (prune_is_due(local.streak_prune_mark_ms, now, kStreakPruneEveryMs)) {
    // Floored at 0 while now is smaller than the kept span, so the cut cannot wrap and drop fresh
    // entries.
    const std::uint64_t seen_cut = sat::sub_floor0(now, kSeenGiftKeptMs);
    const std::uint64_t streak_cut = sat::sub_floor0(now, kGiftStreakKeptMs);
    erase_if(local.seen_gift_msg_ids, [&](const auto& e) { return e.second < seen_cut; });
    erase_if(local.gift_streaks, [&](const auto& e) { return e.second.at < streak_cut; });
    // Runs after the streaks are pruned, so a group goes in the same pass as the streak it belongs
    // to.
    erase_if(local.gift_streak_groups, [&](const auto& e) { return !local.gift_streaks.contains(e.first); });
  }
  if (prune_is_due(local.vouch_prune_mark_ms, now, kVouchPruneEveryMs)) {
    erase_if(local.chat_vouch_marks, [&](const auto& e) { return sat::sub_floor0(now, e.second) >= kChatVouchMarkKeptMs; });
  }
}

// Endings begun at least 300 ms ago, finished in the order they came due.
void finish_due_matches(CoinMatchBundle& bundle, CoinMatchSideState& side, std::uint64_t now, CoinMatchOutputs& out) {
  // Collected first because the loop below erases from pending_endings, which must not happen
  // while it is being walked.
  std::vector<std::pair<std::uint64_t, std::string>> due;
  for (const auto& [token, pending] : side.pending_endings) {
    if (pending.finish_at <= now) due.emplace_back(pending.finish_at, token);
  }
  // Pairs sort by finish time, then by token, so endings due at the same moment also finish in a
  // fixed order.
  std::sort(due.begin(), due.end());
  for (const auto& [at, token] : due) {
    side.pending_endings.erase(token);
    append(out, finish_coin_match(side, bundle, token, now, false));
  }
}

// The clock of a running match reached 0.
void time_up(CoinMatchBundle& bundle, LocalOverlayState& local, CoinMatchState& m, const std::string& token,
             std::uint64_t now, CoinMatchOutputs& out) {
  const std::uint64_t overtime = lenient::u64_or(m.settings, "tieOvertime", 0);
  const bool snipe = lenient::flag(m.settings, "snipeMode");
  const std::uint64_t max_count = lenient::u64_or(m.settings, "snipeDelayMaxCount", 0);
  const std::uint64_t delay = lenient::u64_or(m.settings, "snipeDelayTime", 0);

  // Snipe delays come before the tie check and stop once overtime has begun. With a maximum of 2,
  // the clock reaching 0 at counts 0 and 1 gives a delay, and the third time it goes on to the tie
  // check. A delay time of 0 still uses up a count on each counted pass.
  if (m.phase != CoinMatchPhase::TieOvertime && snipe && sat::to_u64(m.snipe_delay_count) < max_count) {
    m.phase = CoinMatchPhase::SnipeDelay;
    m.time_left = seconds_i64(delay);
    m.snipe_delay_remaining = seconds_i64(delay);
    m.snipe_delay_count = sat::add(m.snipe_delay_count, std::int64_t{1});
    mark_changed(bundle, token);
    local.coin_match_second_mark_ms = now;
    append_state(out, bundle, token, now);
    return;
  }
  if (m.tie_round < kCoinMatchMaxTieRounds && overtime > 0) {
    CoinMatchStandings standings = coin_match_standings(bundle, token);
    if (standings.is_tie) {
      // Read before standings.tie is moved into the output below.
      const std::int64_t tied_coins = standings.tie.empty() ? 0 : standings.tie.front().coins;
      m.time_left = seconds_i64(overtime);
      m.frozen = false;
      m.phase = CoinMatchPhase::TieOvertime;
      m.tie_round += 1;
      mark_changed(bundle, token);
      out.push_back(coin_match::TieOvertime{token, std::move(standings.tie), seconds_i64(overtime), m.tie_round,
                                            tied_coins});
      local.coin.last_tie_overtime_at = now;
      local.coin_match_second_mark_ms = now;
      append_state(out, bundle, token, now);
      return;
    }
  }
  // Only starts the ending; finish_due_matches completes it on a later tick.
  begin_coin_match_ending(local.coin, bundle, token, now);
}

// Paused matches pass this test too, since the tick still sends their state.
bool clock_runs(const CoinMatchState& m) {
  return m.running && m.type == "COIN_MATCH" && m.phase != CoinMatchPhase::Idle &&
         m.phase != CoinMatchPhase::Ending && m.phase != CoinMatchPhase::Ended;
}

}  // namespace

CoinMatchOutputs coin_match_tick(CoinMatchBundle& bundle, LocalOverlayState& local, std::uint64_t now) {
  CoinMatchOutputs out;
  finish_due_matches(bundle, local.coin, now, out);
  prune_bookkeeping(local, now);

  const std::uint64_t secs = count_whole_seconds(local.coin_match_second_mark_ms, now);
  // Due endings and pruning run on every tick, the clocks below only when at least one whole
  // second has passed.
  if (secs == 0) return out;
  // Tokens are copied so that no iterator into bundle.matches is held while time_up hands the
  // bundle on for changes.
  std::vector<std::string> tokens;
  for (const auto& [token, m] : bundle.matches) {
    if (clock_runs(m)) tokens.push_back(token);
  }
  for (const std::string& token : tokens) {
    CoinMatchState& m = bundle.matches[token];
    if (m.paused) {
      append_state(out, bundle, token, now);
      continue;
    }
    if (m.time_left >= 1) {
      // A late tick takes off several seconds at once: 3 left and 5 passed gives 0, not -2.
      m.time_left = std::max<std::int64_t>(sat::sub(m.time_left, seconds_i64(secs)), 0);
      if (m.phase == CoinMatchPhase::SnipeDelay && m.snipe_delay_remaining >= 1) {
        m.snipe_delay_remaining = std::max<std::int64_t>(sat::sub(m.snipe_delay_remaining, seconds_i64(secs)), 0);
      }
      mark_changed(bundle, token);
    }
    // At exactly 0 time_up decides what happens and what is sent; a match with null settings is
    // then left as it is, with nothing sent.
    if (m.time_left != 0) {
      append_state(out, bundle, token, now);
    } else if (!m.settings.is_null()) {
      time_up(bundle, local, m, token, now, out);
    }
  }
  return out;
}

}  // namespace cv::overlay::game
