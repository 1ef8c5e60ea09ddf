// Game controls of Throne King, Guess the Number, Disc Drop and Battle Score
// on their game states (Coin Match has its own file). None of them waits.
#include "overlay/game_host/commands/control_games.h"

#include <algorithm>
#include <utility>

#include "common/clock.h"
#include "common/lenient_json.h"
#include "common/saturating.h"

namespace cv::overlay::game {

namespace {

// |seconds| of an "addTime" page command; i64's minimum has no positive twin.
std::int64_t magnitude(std::int64_t seconds) {
  // The amount alone, since the sign travels in the command name: -30 gives 30. Negating i64's
  // minimum would overflow, so that one value is answered with the maximum.
  if (seconds >= 0) return seconds;
  return seconds == sat::kI64Min ? sat::kI64Max : -seconds;
}

// The sum goes through sat::add before the floor, so 20 with a delta of -30 gives 0.
std::int64_t add_floor0(std::int64_t value, std::int64_t delta) { return std::max<std::int64_t>(0, sat::add(value, delta)); }

// The tokens of a map first, then the operation on each: the batch controls
// must not iterate a map that the operation may change.
template <typename Map, typename Pred>
std::vector<std::string> tokens_where(const Map& map, Pred pred) {
  std::vector<std::string> tokens;
  for (const auto& [token, record] : map) {
    // The token is copied as a string, so the list stays usable when the map's record is erased
    // later.
    if (pred(record)) tokens.push_back(token);
  }
  return tokens;
}

// Runs op on the token of each record that pred accepts and joins the outputs in the order of the
// map. The tokens are fixed before the first op, so op must cope with a token whose record an
// earlier op has taken away.
template <typename Outputs, typename Map, typename Pred, typename Op>
Outputs for_each_token(const Map& map, Pred pred, Op op) {
  Outputs out;
  for (const std::string& token : tokens_where(map, pred)) {
    for (auto& item : op(token)) out.push_back(std::move(item));
  }
  return out;
}

// No filter at all: op also receives paused and finished records.
constexpr auto kEvery = [](const auto&) { return true; };

// ---- Throne King ----

ThroneKingOutputs throne_king_add_time(ThroneKingGame& game, const ControlFrame& f) {
  // Without a match there is nothing to add to, and no output tells the pages anything.
  auto it = game.matches.find(f.token);
  if (it == game.matches.end()) return {};
  ThroneKingState& m = it->second;
  // Both phases go back to Active further down, so the end stamp must not stay behind on a match
  // that plays again.
  if (m.phase == ThroneKingPhase::Ending || m.phase == ThroneKingPhase::Ended) m.end_at.reset();
  switch (m.phase) {
    case ThroneKingPhase::Idle:
      return {};
    case ThroneKingPhase::Ending:
      // A match that is still ending counts as running: the seconds are added to what it has left.
      // Only an Ended match is started anew below.
      m.phase = ThroneKingPhase::Active;
      [[fallthrough]];
    case ThroneKingPhase::Waiting:
    case ThroneKingPhase::Active:
    case ThroneKingPhase::SnipeDelay:
      // The clock stops at 0, but the output carries the seconds as asked: with 10 left and -30
      // asked, time_left becomes 0 and the adjust output still says -30.
      m.time_left = add_floor0(m.time_left, f.seconds);
      return {throne_king_timer_adjust_output(f.token, f.seconds)};
    case ThroneKingPhase::Ended:
      break;
  }
  // Time added to a finished match plays it on.
  m.phase = ThroneKingPhase::Active;
  m.match_active = true;
  // The old clock is replaced, not added to: 60 seconds give exactly 60. A negative amount gives
  // 0, and the match is Active all the same.
  m.time_left = std::max<std::int64_t>(f.seconds, 0);
  m.snipe_delay_used = false;
  // One stamp serves all matches of the game, so it moves for any preset that starts or resumes
  // this way.
  game.last_start_ms = f.now;
  // Start goes out first, with the settings the match already had, then the state items. They are
  // built after the fields above are set, so they show the revived match.
  ThroneKingOutputs out{throne_king::Start{std::string(f.token), m.settings}};
  for (auto& item : throne_king_state_output(game.matches, f.token, f.now)) out.push_back(std::move(item));
  return out;
}

// ---- Disc Drop ----

DiscDropOutputs disc_drop_start(DiscDropState& game, const ControlFrame& f) {
  // A running match is never replaced by a second start. An inactive one that is still in the map
  // is overwritten below.
  if (auto it = game.matches.find(f.token); it != game.matches.end() && it->second.is_active) return {};
  // The tick base belongs to the whole game, not to this match, so a start moves it for the other
  // presets too.
  game.tick_base = f.now;
  DiscDropMatch m;
  m.slot_layout = shuffled_slot_layout(slot_count_setting(f.settings, "safeSlots"),
                                       slot_count_setting(f.settings, "eliminatedSlots"), 1);
  m.join_time_left = join_window_seconds(f.settings);
  m.settings = f.settings;
  m.started_at = sat::to_i64(f.now);
  // The counter is raised before it is copied, so each start gets a higher number than the one
  // before it.
  m.opened = ++game.matches_opened;
  m.is_active = true;
  game.matches.insert_or_assign(std::string(f.token), std::move(m));
  // Takes back the mark that disc_drop_reset leaves. Like the insert above, it comes before the
  // save is built, so that the save is made from the finished state.
  if (auto it = game.dismissed.find(f.token); it != game.dismissed.end()) game.dismissed.erase(it);
  game.saves.put(persist_disc_drop_now(game, f.now));
  return {DiscDropOutput{DiscDropOutput::Start{f.settings, std::string(f.token)}}};
}

// Works without a match as well: the player sync is cleared, the token is marked dismissed, a save
// is queued and both outputs go out in any case.
DiscDropOutputs disc_drop_reset(DiscDropState& game, const ControlFrame& f) {
  if (auto it = game.matches.find(f.token); it != game.matches.end()) game.matches.erase(it);
  store_disc_drop_player_sync(game, f.token, std::nullopt);
  game.dismissed.emplace(f.token);
  game.saves.put(persist_disc_drop_now(game, f.now));
  DiscDropOutputs out;
  out.push_back(DiscDropOutput{DiscDropOutput::Command{Json::object(), std::string(f.token), "reset"}});
  out.push_back(DiscDropOutput{DiscDropOutput::ResetLeaderboard{std::string(f.token)}});
  return out;
}

DiscDropOutputs disc_drop_add_time(DiscDropState& game, const ControlFrame& f) {
  auto it = game.matches.find(f.token);
  // An inactive match takes no time here, unlike an Ended Throne King match, which addTime plays
  // on.
  if (it == game.matches.end() || !it->second.is_active) return {};
  DiscDropMatch& m = it->second;
  if (m.phase == kDdPhaseJoin) {
    m.join_time_left = add_floor0(m.join_time_left, f.seconds);
  } else if (m.phase == kDdPhaseBuyback) {
    m.time_left = add_floor0(m.time_left, f.seconds);
    // The end stamp is in milliseconds, hence the factor 1000, and it moves together with
    // time_left. It never falls before now: 20 seconds ahead with -30 asked would be 10 seconds
    // ago, so it becomes now. A stamp of 0 counts as unset.
    if (m.buyback_ends_at && *m.buyback_ends_at != 0) {
      m.buyback_ends_at = std::max(sat::add(*m.buyback_ends_at, sat::mul(f.seconds, 1000)), sat::to_i64(f.now));
    }
  } else if (m.settings.is_object()) {
    // Between windows the time goes to the next buyback window instead.
    const double old = disc_drop_number_or_zero(lenient::member_or_null(m.settings, "buybackWindowSeconds"));
    // Floored like the clocks: a window of 30 with -45 becomes 0. A setting that yields no number
    // counts as 0 before the seconds are added.
    m.settings["buybackWindowSeconds"] = disc_drop_json_number(std::max(old + static_cast<double>(f.seconds), 0.0));
  }
  // Only marks the state as changed, where start and reset queue their save at once.
  game.dirty = true;
  // -30 is sent as "removeTime" with 30, and 30 as "addTime" with 30; 0 counts as "addTime".
  Json payload{{"seconds", magnitude(f.seconds)}};
  return {DiscDropOutput{DiscDropOutput::Command{std::move(payload), std::string(f.token),
                                                 f.seconds >= 0 ? "addTime" : "removeTime"}}};
}

}  // namespace

// The frame holds views of method and token and a reference to args, so the caller's command must
// outlive it. Only settings is a copy, and it may be any JSON type, not just an object.
ControlFrame control_frame(std::string_view method, std::string_view token, const Json& args, std::uint64_t now) {
  const Json* settings = lenient::member(args, "settings");
  return ControlFrame{method,
                      token,
                      args,
                      settings ? *settings : Json::object(),
                      lenient::i64_or(args, "seconds", lenient::Int::Exact, 0),
                      lenient::i64_or(args, "count", lenient::Int::Exact, 0),
                      now};
}

bool is_reset_method(std::string_view method) { return method == "resetMatch" || method == "reset"; }

// Picks the operation by method name. An unknown method, like "updateSettings", returns no
// outputs.
ThroneKingOutputs throne_king_control(ThroneKingGame& game, const ControlFrame& f) {
  auto& matches = game.matches;
  const std::string_view method = f.method;
  if (method == "startMatch") {
    // Replaces whatever match the preset had, even a running one; Disc Drop refuses in that case.
    ThroneKingState m;
    m.settings = f.settings;
    m.king = nullptr;
    m.time_left = lenient::i64_or(f.settings, "countdown", lenient::Int::Setting, 0);
    m.match_active = true;
    // match_active is true in both cases; only the phase tells a match that still waits from one
    // already under way.
    m.phase = lenient::flag(f.settings, "timerStartAfterFirstBid") ? ThroneKingPhase::Waiting : ThroneKingPhase::Active;
    matches.insert_or_assign(std::string(f.token), std::move(m));
    game.last_start_ms = f.now;
    return {throne_king::Start{std::string(f.token), f.settings}};
  }
  if (method == "pauseMatch") return pause_throne_king(matches, f.token);
  if (method == "resumeMatch") return resume_throne_king(matches, f.token);
  if (method == "endMatch") return end_throne_king_match(matches, f.token, f.now);
  // The pages get the reset command even when there was no match to erase.
  if (is_reset_method(method)) {
    if (auto it = matches.find(f.token); it != matches.end()) matches.erase(it);
    return {throne_king::Command{std::string(f.token), "reset", Json::object()}};
  }
  if (method == "addTime") return throne_king_add_time(game, f);
  // The batch controls ignore f.token and go over every match of the game.
  if (method == "endAll") {
    return for_each_token<ThroneKingOutputs>(matches, kEvery, [&](const std::string& t) {
      return end_throne_king_match(matches, t, f.now);
    });
  }
  if (method == "pauseAll") {
    return for_each_token<ThroneKingOutputs>(matches, kEvery, [&](const std::string& t) {
      return pause_throne_king(matches, t);
    });
  }
  if (method == "resumeAll") {
    return for_each_token<ThroneKingOutputs>(matches, kEvery, [&](const std::string& t) {
      return resume_throne_king(matches, t);
    });
  }
  if (method == "updateSettings") merge_throne_king_settings(matches, f.token, f.settings);
  return {};
}

GuessOutputs guess_control(GuessTheNumber& game, const ControlFrame& f) {
  const std::string_view method = f.method;
  if (method == "startMatch") {
    // The winner of the earlier round goes first, so a new round does not start with an old result
    // beside it.
    if (auto it = game.last_winners.find(f.token); it != game.last_winners.end()) game.last_winners.erase(it);
    const std::int64_t limit = lenient::i64_or(f.settings, "maxDuration", lenient::Int::Setting, 0);
    GuessRound round;
    // A limit of 90 seconds ends the round at now + 90000. A missing, zero or negative limit
    // leaves ends_at unset; the check also keeps negative values out of the unsigned conversion.
    if (limit > 0) round.ends_at = sat::add(f.now, sat::to_u64(sat::mul(limit, 1000)));
    round.settings = f.settings;
    round.started_at = f.now;
    round.active = true;
    game.rounds.insert_or_assign(std::string(f.token), std::move(round));
    return {guess::Start{std::string(f.token), f.settings}};
  }
  if (method == "pauseMatch") return pause_guess_round(game, f.token, f.now);
  if (method == "resumeMatch") return resume_guess_round(game, f.token, f.now);
  if (method == "endMatch") return end_guess_round_manually(game, f.token, f.now);
  // Clears the round and the last winner separately, since either may exist without the other.
  if (is_reset_method(method)) {
    if (auto it = game.rounds.find(f.token); it != game.rounds.end()) game.rounds.erase(it);
    if (auto it = game.last_winners.find(f.token); it != game.last_winners.end()) game.last_winners.erase(it);
    return {guess::Command{std::string(f.token), "reset"}};
  }
  if (method == "endAll") {
    return for_each_token<GuessOutputs>(game.rounds, kEvery, [&](const std::string& t) {
      return end_guess_round_manually(game, t, f.now);
    });
  }
  if (method == "pauseAll") {
    return for_each_token<GuessOutputs>(game.rounds, kEvery, [&](const std::string& t) {
      return pause_guess_round(game, t, f.now);
    });
  }
  if (method == "resumeAll") {
    return for_each_token<GuessOutputs>(game.rounds, kEvery, [&](const std::string& t) {
      return resume_guess_round(game, t, f.now);
    });
  }
  // Unlike the other two games, a settings change here can return outputs of its own.
  if (method == "updateSettings") return update_guess_settings(game, f.token, f.settings, f.now);
  return {};
}

DiscDropOutputs disc_drop_control(DiscDropState& game, const ControlFrame& f) {
  const std::string_view method = f.method;
  if (method == "startMatch") return disc_drop_start(game, f);
  if (method == "pauseMatch") return pause_disc_drop(game, f.token);
  if (method == "resumeMatch") return resume_disc_drop(game, f.token);
  if (method == "endMatch") return end_disc_drop_match(game, f.token, f.now);
  if (is_reset_method(method)) return disc_drop_reset(game, f);
  if (method == "addTime") return disc_drop_add_time(game, f);
  // Matches stay in the map after they turn inactive, so the filter keeps endAll from ending them
  // a second time. The other two batch controls take every match.
  if (method == "endAll") {
    return for_each_token<DiscDropOutputs>(
        game.matches, [](const DiscDropMatch& m) { return m.is_active; },
        [&](const std::string& t) { return end_disc_drop_match(game, t, f.now); });
  }
  if (method == "pauseAll") {
    return for_each_token<DiscDropOutputs>(game.matches, kEvery,
                                           [&](const std::string& t) { return pause_disc_drop(game, t); });
  }
  if (method == "resumeAll") {
    return for_each_token<DiscDropOutputs>(game.matches, kEvery,
                                           [&](const std::string& t) { return resume_disc_drop(game, t); });
  }
  // Only the flag changes: the match stays in the map and can still be read, no output goes out,
  // and a later startMatch is no longer refused. The save is queued even when the token has no
  // match.
  if (method == "markMatchEnded") {
    if (auto it = game.matches.find(f.token); it != game.matches.end()) it->second.is_active = false;
    game.saves.put(persist_disc_drop_now(game, f.now));
    return {};
  }
  if (method == "updateSettings") merge_disc_drop_settings(game, f.token, f.settings, f.now);
  return {};
}

void battle_score_control(BattleScoreEngine& engine, const ControlFrame& f) {
  if (f.method != "reset") return;
  // The preset's data lies in three maps, and any of them may lack the token. After this, a read
  // of its state gives an empty battle.
  if (auto it = engine.battles.find(f.token); it != engine.battles.end()) engine.battles.erase(it);
  if (auto it = engine.hold_until.find(f.token); it != engine.hold_until.end()) engine.hold_until.erase(it);
  if (auto it = engine.match_records.find(f.token); it != engine.match_records.end()) engine.match_records.erase(it);
}

}  // namespace cv::overlay::game
