// Throne King, Guess the Number, Disc Drop and Battle Score on the tick:
// clocks counted in whole seconds against each game's second mark, endings
// that come due, and Disc Drop's saves at most once a second.
#include "overlay/game_host/tick/tick_games.h"

#include <algorithm>
#include <string>
#include <utility>

#include "common/lenient_json.h"
#include "common/saturating.h"
#include "games/game_json.h"
#include "games/page_events.h"

namespace cv::overlay::game {

namespace {

// Works for each game's output list type. `from` is taken by value, so its items can be moved out
// without touching anything the caller still holds.
template <typename Outputs>
void append(Outputs& to, Outputs from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// A countdown lowered by the seconds that passed, never below 0.
void count_down(std::int64_t& left, std::uint64_t secs) {
  // A value already at 0 or below is left as it is. With 5 left and 7 seconds passed, the
  // difference of -2 is raised to 0, so callers can test for exactly 0.
  if (left >= 1) left = std::max<std::int64_t>(sat::sub(left, sat::to_i64(secs)), 0);
}

// A save stamp from the future means the clock stepped back: waiting for the
// clock to catch up would leave the state unsaved for as long.
bool save_is_due(std::uint64_t saved_at, std::uint64_t now) {
  // The first test also keeps the unsigned subtraction from wrapping.
  return now < saved_at || now - saved_at >= kTickSaveIntervalMs;
}

// Ending is left out on purpose: a match waiting for its `end_at` must not run out again and push
// that time further on.
bool counts_down(ThroneKingPhase phase) {
  return phase == ThroneKingPhase::Idle || phase == ThroneKingPhase::Active || phase == ThroneKingPhase::SnipeDelay;
}

// The round timer ran out: one snipe delay per match (never in sprint
// mode), else the match ends shortly, on a later pass.
void throne_king_time_up(ThroneKingGame& game, ThroneKingState& m, const std::string& token, std::uint64_t now,
                         ThroneKingOutputs& out) {
  const bool snipe = lenient::flag(m.settings, "snipeMode");
  const std::string_view round_mode = lenient::text(m.settings, "roundMode");
  if (snipe && !m.snipe_delay_used && round_mode != "sprint") {
    m.phase = ThroneKingPhase::SnipeDelay;
    // A delay of 0 is still a phase of its own: the next counted second finds 0 left, and with the
    // snipe delay now used the match goes to Ending.
    m.time_left = lenient::i64_or(m.settings, "snipeDelayTime", lenient::Int::Setting, 0);
    m.snipe_delay_used = true;
    // Gives the delay a full first second. With the mark at 11000 and now at 11250, the next
    // second would otherwise be counted at 12000, after only 750 ms. The mark belongs to the game,
    // so its other matches count from here too.
    game.second_mark_ms = now;
    append(out, throne_king_state_output(game.matches, token, now));
    return;
  }
  m.phase = ThroneKingPhase::Ending;
  m.end_at = sat::add(now, kThroneKingEndingDelayMs);
}

}  // namespace

// With the mark at 1000 and now at 3700 this returns 2 and leaves the mark at 3000, so the
// remaining 700 ms count towards the next call.
std::uint64_t count_whole_seconds(std::uint64_t& mark, std::uint64_t now) {
  if (now < mark) {
    mark = now;
    return 0;
  }
  const std::uint64_t secs = (now - mark) / 1000;
  mark += secs * 1000;
  return secs;
}

std::chrono::steady_clock::time_point next_tick_deadline(std::chrono::steady_clock::time_point last,
                                                         std::chrono::steady_clock::time_point now) {
  // With a last deadline of 0 ms and a 200 ms period, a clock at 150 gives 200, and a clock at 900
  // gives 900 rather than 200.
  return std::max(last + kTickPeriod, now);
}

// Due endings are handled before the second is counted, so they don't wait for a whole second, and
// an `end_at` set further down is first looked at on a later pass.
ThroneKingOutputs throne_king_tick(ThroneKingGame& game, std::uint64_t now) {
  ThroneKingOutputs out;
  std::vector<std::string> due;
  for (auto& [token, m] : game.matches) {
    if (m.end_at && now >= *m.end_at) due.push_back(token);
  }
  for (const std::string& token : due) {
    // Cleared before the match is finished, so this deadline fires once.
    game.matches[token].end_at.reset();
    append(out, finish_throne_king_match(game.matches, token, now));
  }

  const std::uint64_t secs = count_whole_seconds(game.second_mark_ms, now);
  if (secs == 0) return out;
  for (auto& [token, m] : game.matches) {
    // The mark has already moved on for the whole game, so seconds that pass while a match is
    // paused are not made up later.
    if (!m.match_active || m.paused || !counts_down(m.phase)) continue;
    count_down(m.time_left, secs);
    if (m.time_left != 0) {
      append(out, throne_king_state_output(game.matches, token, now));
    } else {
      throne_king_time_up(game, m, token, now, out);
    }
  }
  return out;
}

GuessOutputs guess_tick(GuessTheNumber& game, std::uint64_t now) {
  std::vector<std::string> due;
  for (const auto& [token, r] : game.rounds) {
    // The end is a fixed time, not a countdown. A paused round that passes it stays open, and ends
    // on the first pass that finds it running again.
    if (r.active && !r.paused && r.ends_at && now >= *r.ends_at) due.push_back(token);
  }
  GuessOutputs out;
  for (const std::string& token : due) {
    Json winner = game.rounds[token].leader;
    append(out, end_guess_round(game, token, "maxDuration", std::move(winner), now));
  }
  return out;
}

DiscDropOutputs disc_drop_tick(DiscDropState& game, std::uint64_t now) {
  const std::uint64_t secs = count_whole_seconds(game.tick_base, now);
  if (secs == 0) return {};
  DiscDropOutputs out;
  std::vector<std::string> tokens;
  tokens.reserve(game.matches.size());
  for (const auto& [token, m] : game.matches) {
    if (m.is_active && !m.is_paused) tokens.push_back(token);
  }
  // The map's order is the byte order of the tokens.
  for (const std::string& token : tokens) {
    DiscDropMatch& m = game.matches[token];
    // A negative minimum counts as 0, which means no minimum.
    const double min = std::max(disc_drop_number_or_zero(lenient::member_or_null(m.settings, "minParticipants")), 0.0);
    const auto players = static_cast<double>(m.participant_count);
    // Holds for the join and the buyback clock alike: with a minimum of 4, 3 players wait and 4 go
    // on.
    if (min > 0 && min > players) continue;  // waiting for players: the clocks stand still

    if (m.phase == kDdPhaseJoin) {
      if (lenient::flag(m.settings, "autoStartWhenMinimumsMet") && min > 0 && players >= min && m.join_time_left > 0) {
        // Zeroing the clock takes the same way out as a countdown that ran dry: the pages get a
        // timer event with 0 left, then the pre-drop starts in this same pass.
        m.join_time_left = 0;
      } else {
        count_down(m.join_time_left, secs);
      }
      const std::int64_t window = join_window_seconds(m.settings);
      game.dirty = true;
      Json payload = json_object(json_member("timeLeft", m.join_time_left),
                                 json_member("joinWindow", std::max<std::int64_t>(window, 1)));
      out.push_back(DiscDropOutput{DiscDropOutput::Emit{std::move(payload), token,
                                                        std::string(game_events::kDiscDropJoinTimerEvent)}});
      if (m.join_time_left == 0) append(out, start_pre_drop(game, token));
    } else if (m.phase == kDdPhaseBuyback) {
      count_down(m.time_left, secs);
      Json ends_at = m.buyback_ends_at ? Json(*m.buyback_ends_at) : Json(nullptr);
      Json payload = json_object(json_member("round", m.round), json_member("timeLeft", m.time_left),
                                 json_member("endsAt", std::move(ends_at)));
      out.push_back(DiscDropOutput{DiscDropOutput::Emit{std::move(payload), token,
                                                        std::string(game_events::kDiscDropBuybackTimerEvent)}});
      // Appended after the timer event, so the pages see 0 left before whatever the celebration
      // sends.
      if (m.time_left == 0) append(out, start_celebration(game, token, now));
    }
  }
  // Only passes that counted a second get here, so a change made in between waits for the next
  // such pass.
  if (game.dirty && save_is_due(game.last_saved_at, now)) {
    game.last_saved_at = now;
    game.saves.put(save_disc_drop_state(game, now));
  }
  return out;
}

std::vector<BattleOutputItem> battle_score_tick(BattleScoreEngine& engine, std::uint64_t now) {
  const std::int64_t at = sat::to_i64(now);
  std::vector<std::string> due;
  for (const auto& [host, until] : engine.hold_until) {
    if (until <= at) due.push_back(host);
  }
  std::vector<BattleOutputItem> out;
  for (const std::string& host : due) {
    // The hold is dropped before the battle is looked up, so one whose battle is gone or already
    // over doesn't come due on every pass.
    engine.hold_until.erase(host);
    auto it = engine.battles.find(host);
    if (it == engine.battles.end() || !it->second.in_battle) continue;
    if (BattleOutput item = record_battle_result(engine, host, now)) out.push_back(std::move(*item));
  }
  return out;
}

}  // namespace cv::overlay::game
