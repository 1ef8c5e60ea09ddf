// The game tick: whole seconds against each game's mark (stalls and a clock
// that steps back), the endings and phase changes of each game, and the
// timer that drives the passes. Passes are driven with chosen times.
#include "overlay/game_host/tick/tick.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../../../games/saved_at_once.h"
#include "../../../games/temp_state_dir.h"
#include "../host_fixture.h"
#include "overlay/game_host/command_loop.h"
#include "overlay/game_host/tick/tick_games.h"

namespace cv::overlay::game::test {
namespace {

// Exercises the tick at two levels: the tick function of each game is called directly on a
// hand-built state, and whole passes or the timer run through a `HostFixture`. Small builders make
// running matches, and `disc_drop_emits` and `items_of` pick out the outputs of one kind. Times
// are offsets from T. Each game keeps its second mark and due times in its state, so the calls in
// a test build on each other and their order matters.
constexpr std::uint64_t T = 1'700'000'000'000ULL;

// The default settings are an empty object, so a match built without any has neither sprint mode
// nor a snipe delay.
ThroneKingState throne_king_match(std::int64_t left, Json settings = Json::object()) {
  ThroneKingState m;
  m.settings = std::move(settings);
  m.time_left = left;
  m.match_active = true;
  m.phase = ThroneKingPhase::Active;
  return m;
}

CoinMatchState coin_match_running(std::int64_t left, Json settings = Json::object()) {
  CoinMatchState m;
  // The tick counts down matches of this type; one of another type keeps its clock, as a test
  // below shows.
  m.type = "COIN_MATCH";
  m.settings = std::move(settings);
  m.running = true;
  m.phase = CoinMatchPhase::Active;
  m.time_left = left;
  return m;
}

void bid(CoinMatchState& m, const std::string& id, std::int64_t coins) {
  // Creates the participant on first use. A second bid under the same id replaces the coins
  // instead of adding to them.
  CoinMatchParticipant& p = m.participants[id];
  p.username = id;
  p.coins = coins;
}

// Leaves both clocks unset: the join phase counts `join_time_left`, the buyback phase `time_left`,
// and the test sets the one it needs.
DiscDropMatch disc_drop_match(std::string_view phase, Json settings = Json::object()) {
  DiscDropMatch m;
  m.phase = std::string(phase);
  m.settings = std::move(settings);
  m.is_active = true;
  return m;
}

// (event, payload) of each emit item of a Disc Drop output list.
std::vector<std::pair<std::string, std::string>> disc_drop_emits(const DiscDropOutputs& out) {
  std::vector<std::pair<std::string, std::string>> emits;
  for (const DiscDropOutput& o : out) {
    // Payloads are compared as dumped text, so the order of the keys counts as well as their
    // values. Outputs of other kinds are skipped.
    if (const auto* e = std::get_if<DiscDropOutput::Emit>(&o.item)) emits.emplace_back(e->event, e->payload.dump());
  }
  return emits;
}

// Copies, so that a list of items can outlive the outputs it came from.
template <typename Item, typename Outputs>
std::vector<Item> items_of(const Outputs& out) {
  std::vector<Item> items;
  for (const auto& o : out) {
    // Here the output is the variant itself, while a Disc Drop output carries it in `item`; that
    // is why those have a helper of their own.
    if (const auto* item = std::get_if<Item>(&o)) items.push_back(*item);
  }
  return items;
}

// ---- Whole seconds and the timer ----

TEST(TickClock, CountsWholeSecondsAndKeepsTheRemainder) {
  // The mark moves on by the seconds counted, not up to `now`: from T to T + 3500 counts 3 and
  // leaves the mark at T + 3000, so the remaining 500 ms go toward the next second.
  struct Case {
    std::uint64_t mark, now, secs, mark_after;
  };
  const Case cases[] = {
      {T, T + 999, 0, T},
      {T, T + 1000, 1, T + 1000},
      {T, T + 3500, 3, T + 3000},
      {T, T + 3500 + 999, 4, T + 4000},
      {T, T - 1, 0, T - 1},       // the clock stepped back: the mark follows it
      {T, T - 5000, 0, T - 5000},
  };
  for (const Case& c : cases) {
    // The function moves the mark it is given, so it gets a copy and the case table stays
    // constant.
    std::uint64_t mark = c.mark;
    // The label is an unsigned difference and wraps for times before T: the case T - 1 shows as
    // 18446744073709551615.
    EXPECT_EQ(count_whole_seconds(mark, c.now), c.secs) << c.now - T;
    EXPECT_EQ(mark, c.mark_after) << c.now - T;
  }
}

// The expected deadlines are the later of `last` + 200 ms and the current time. With 5 ms gone
// that is `last` + 200 ms, with 3500 ms gone it is now.
TEST(TickClock, MissedExpiriesMakeOnePassNotABurst) {
  using namespace std::chrono;
  const steady_clock::time_point last{seconds(100)};
  // On time: one period on.
  EXPECT_EQ(next_tick_deadline(last, last + milliseconds(5)), last + milliseconds(200));
  // A pass that ran late, or a stall of 3.5 s: the next pass at once, and
  // the one after a full period later, not 17 passes back to back.
  const auto stalled = last + milliseconds(3500);
  EXPECT_EQ(next_tick_deadline(last, stalled), stalled);
  // The late pass becomes the new starting point, so the regular period resumes from it and the
  // missed expiries are forgotten.
  EXPECT_EQ(next_tick_deadline(stalled, stalled + milliseconds(1)), stalled + milliseconds(200));
}

// One match of each counted game with 10 s left, all marks at T.
struct CountdownGames {
  HostFixture host{T};
  testing_support::TempStateDir store;

  CountdownGames() {
    auto& s = host.state();
    {
      auto& tk = s.throne_king;
      // All three games have their mark at T, so one pass must take the same number of seconds off
      // each of them.
      tk.second_mark_ms = T;
      tk.matches["p"] = throne_king_match(10);
    }
    {
      auto& cm = s.coin_match;
      cm.matches["p"] = coin_match_running(10);
      // Coin Match's mark lives in the local overlay state, not beside its matches.
      s.local_overlay.coin_match_second_mark_ms = T;
    }
    auto& dd = s.disc_drop;
    dd.tick_base = T;
    dd.matches["p"] = disc_drop_match(kDdPhaseJoin);
    // In the join phase this is the clock that runs, so it is also the one `left` reads.
    dd.matches["p"].join_time_left = 10;
  }

  void pass(std::uint64_t now) { host.run(run_tick_pass(host.state(), now)); }

  // Throne King, Coin Match and Disc Drop time left.
  std::vector<std::int64_t> left() {
    auto& s = host.state();
    return {s.throne_king.matches["p"].time_left, s.coin_match.matches["p"].time_left,
            s.disc_drop.matches["p"].join_time_left};
  }
};

// The first pass leaves the marks at T + 3000. At T + 3700 only 700 ms have gathered, and T + 4000
// completes the fourth second.
TEST(TickClock, AStallOfThreeAndAHalfSecondsCountsThreeThenOneMore) {
  CountdownGames games;
  games.pass(T + 3500);
  EXPECT_EQ(games.left(), (std::vector<std::int64_t>{7, 7, 7}));
  games.pass(T + 3700);
  EXPECT_EQ(games.left(), (std::vector<std::int64_t>{7, 7, 7}));
  games.pass(T + 4000);
  EXPECT_EQ(games.left(), (std::vector<std::int64_t>{6, 6, 6}));
}

// No time is given back to the matches. The second pass is still 4 s before the old marks, yet
// counts one second from the new ones, so 10 becomes 9.
TEST(TickClock, AClockThatStepsBackMovesTheMarksAndCountsFromThere) {
  CountdownGames games;
  games.pass(T - 5000);
  EXPECT_EQ(games.left(), (std::vector<std::int64_t>{10, 10, 10}));
  auto& s = games.host.state();
  EXPECT_EQ(s.throne_king.second_mark_ms, T - 5000);
  EXPECT_EQ(s.local_overlay.coin_match_second_mark_ms, T - 5000);
  EXPECT_EQ(s.disc_drop.tick_base, T - 5000);
  // Counting resumes one second after the new mark, not after the old one.
  games.pass(T - 4000);
  EXPECT_EQ(games.left(), (std::vector<std::int64_t>{9, 9, 9}));
}

TEST(TickTimer, FirstPassComesAfterAPeriodAndTheTickStopsWhenAborted) {
  HostFixture host(T);
  auto& s = host.state();
  {
    auto& tk = s.throne_king;
    // With its end already due, this match is finished by whichever pass comes first, so its phase
    // tells whether a pass has run. The times here come from the real clock, not from T.
    tk.matches["p"] = throne_king_match(0);
    tk.matches["p"].phase = ThroneKingPhase::Ending;
    tk.matches["p"].end_at = 1;  // long due
  }
  auto phase = [&] { return s.throne_king.matches["p"].phase; };
  rt::TaskHandle tick = s.tasks.spawn(run_game_tick(host.ptr()));
  // An io_context that has run out of work counts as stopped and would run nothing more until it
  // is restarted.
  host.io().restart();
  // Runs what is ready without waiting for a timer, so the tick gets as far as its first wait.
  host.io().poll();
  EXPECT_EQ(phase(), ThroneKingPhase::Ending);  // started, but no pass yet

  // One limit for both loops below, so a tick that does not pass or does not end fails the test
  // instead of hanging it.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (phase() != ThroneKingPhase::Ended && std::chrono::steady_clock::now() < give_up) {
    host.io().run_one_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(phase(), ThroneKingPhase::Ended);
  EXPECT_NE(s.throne_king.second_mark_ms, 0u);  // counts from the tick's start

  s.tasks.close();
  // The task can only end when its coroutine is resumed, so the io_context has to be driven on
  // after the close.
  while (!tick.finished() && std::chrono::steady_clock::now() < give_up) {
    host.io().run_one_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(tick.finished());
}

// The server flushes the store writers once the shutdown returns: by then
// the tick's task has ended, so no pass of it hands a save over after the
// flush.
TEST(TickTimer, TheShutdownReturnsOnceTheTickHasEnded) {
  HostFixture host(T);
  auto& s = host.state();
  s.tick_task = s.tasks.spawn(run_game_tick(host.ptr()));
  // Lets the tick start first, so that the shutdown meets a task already waiting on its timer.
  host.poll();
  bool ended_at_return = false;
  auto shutdown = [&]() -> asio::awaitable<void> {
    co_await shut_down_host(s, {});
    // Read in the same coroutine directly after the shutdown. Read after `host.run`, it could also
    // be true for a tick that ended only later.
    ended_at_return = s.tick_task.finished();
  };
  host.run(shutdown());
  EXPECT_TRUE(ended_at_return);
}

// ---- Throne King ----

TEST(TickThroneKing, OnlyRunningMatchesInACountingPhaseCountDown) {
  // Each case starts with 5 s and gets a pass one second on: 4 means the second was counted, 5
  // that the clock stood still.
  struct Case {
    const char* name;
    ThroneKingPhase phase;
    bool active, paused;
    std::int64_t left_after;
  };
  const Case cases[] = {
      {"idle", ThroneKingPhase::Idle, true, false, 4},
      {"active", ThroneKingPhase::Active, true, false, 4},
      {"snipe delay", ThroneKingPhase::SnipeDelay, true, false, 4},
      {"waiting", ThroneKingPhase::Waiting, true, false, 5},
      {"ending", ThroneKingPhase::Ending, true, false, 5},
      {"ended", ThroneKingPhase::Ended, true, false, 5},
      {"paused", ThroneKingPhase::Active, true, true, 5},
      {"inactive", ThroneKingPhase::Active, false, false, 5},
  };
  for (const Case& c : cases) {
    ThroneKingGame game;
    game.second_mark_ms = T;
    // The reference is to the match stored in the game, so the settings below reach the tick.
    ThroneKingState& m = game.matches["p"] = throne_king_match(5);
    m.phase = c.phase;
    m.match_active = c.active;
    m.paused = c.paused;
    ThroneKingOutputs out = throne_king_tick(game, T + 1000);
    EXPECT_EQ(game.matches["p"].time_left, c.left_after) << c.name;
    // A counted second sends one state of the match; a clock that stands still sends none.
    EXPECT_EQ(items_of<throne_king::State>(out).size(), c.left_after == 4 ? 1u : 0u) << c.name;
  }
}

// The second runs out at T + 1000 and the end is set 175 ms on. The pass at T + 1174 is one
// millisecond early, the one at T + 1175 finishes the match.
TEST(TickThroneKing, SprintEndsAtOnceAndIsFinishedByALaterPassAtLeast175MsOn) {
  ThroneKingGame game;
  game.second_mark_ms = T;
  // Snipe mode is on as well, with a delay of 10 s, to show that a sprint round goes past it: no
  // delay is used up.
  game.matches["p"] = throne_king_match(1, {{"roundMode", "sprint"}, {"snipeMode", true}, {"snipeDelayTime", 10}});
  EXPECT_TRUE(throne_king_tick(game, T + 1000).empty());  // ending: nothing sent yet
  EXPECT_EQ(game.matches["p"].phase, ThroneKingPhase::Ending);
  EXPECT_FALSE(game.matches["p"].snipe_delay_used);
  EXPECT_EQ(game.matches["p"].end_at, T + 1175);

  EXPECT_TRUE(throne_king_tick(game, T + 1174).empty());
  EXPECT_EQ(game.matches["p"].phase, ThroneKingPhase::Ending);

  ThroneKingOutputs out = throne_king_tick(game, T + 1175);
  EXPECT_EQ(game.matches["p"].phase, ThroneKingPhase::Ended);
  EXPECT_FALSE(game.matches["p"].match_active);
  // With the due time cleared, a later pass has nothing left to finish, so the end is sent once.
  EXPECT_FALSE(game.matches["p"].end_at);
  ASSERT_EQ(items_of<throne_king::Ended>(out).size(), 1u);
  EXPECT_EQ(items_of<throne_king::Ended>(out)[0].time, T + 1175);
  EXPECT_TRUE(throne_king_tick(game, T + 5000).empty());  // finished once
}

TEST(TickThroneKing, SnipeModeGivesOneDelayThenEnds) {
  ThroneKingGame game;
  game.second_mark_ms = T;
  game.matches["p"] = throne_king_match(1, {{"snipeMode", true}, {"snipeDelayTime", 2}});

  // 1.6 s in: the timer runs out and the delay starts counting from now.
  ThroneKingOutputs out = throne_king_tick(game, T + 1600);
  // A reference to the stored match, so the checks after the later ticks see its current values.
  const ThroneKingState& m = game.matches["p"];
  EXPECT_EQ(m.phase, ThroneKingPhase::SnipeDelay);
  EXPECT_EQ(m.time_left, 2);
  EXPECT_TRUE(m.snipe_delay_used);
  // The mark goes to the time of the pass, not to T + 1000. The 600 ms left over would otherwise
  // be taken off the delay, and it would end after 1.4 s instead of 2 s.
  EXPECT_EQ(game.second_mark_ms, T + 1600);
  ASSERT_EQ(items_of<throne_king::State>(out).size(), 1u);
  EXPECT_EQ(items_of<throne_king::State>(out)[0].phase, ThroneKingPhase::SnipeDelay);

  // Only 999 ms after the moved mark, so nothing is counted yet.
  EXPECT_TRUE(throne_king_tick(game, T + 2599).empty());
  EXPECT_EQ(items_of<throne_king::State>(throne_king_tick(game, T + 2600)).size(), 1u);
  EXPECT_EQ(m.time_left, 1);
  // The delay's last second ends the match instead of sending a state, because `snipe_delay_used`
  // rules out another delay.
  EXPECT_TRUE(throne_king_tick(game, T + 3600).empty());
  EXPECT_EQ(m.phase, ThroneKingPhase::Ending);  // no second delay
  // 175 ms after the pass that ran the delay out at T + 3600.
  EXPECT_EQ(m.end_at, T + 3775);
}

// A text "true" does not turn the delay on, so the match goes straight to its ending.
TEST(TickThroneKing, SnipeModeMustBeTheBooleanTrue) {
  ThroneKingGame game;
  game.second_mark_ms = T;
  game.matches["p"] = throne_king_match(1, {{"snipeMode", "true"}, {"snipeDelayTime", 2}});
  throne_king_tick(game, T + 1000);
  EXPECT_EQ(game.matches["p"].phase, ThroneKingPhase::Ending);
}

// ---- Guess the Number ----

TEST(TickGuess, EndsRunningRoundsPastTheirLimitOnly) {
  GuessTheNumber game;
  // Adds a round with a leader named after its token, so that the winner in an output shows which
  // round it came from.
  auto round = [&](const char* token, std::optional<std::uint64_t> ends_at, bool paused, bool active = true) {
    GuessRound& r = game.rounds[token];
    r.active = active;
    r.paused = paused;
    r.ends_at = ends_at;
    r.leader = {{"userId", std::string("leader-") + token}};
  };
  // The limit is inclusive: a round that ends at T is ended by the pass at T, while one ending 1
  // ms later waits.
  round("due", T, false);
  round("paused", T - 100'000, true);
  round("later", T + 1, false);
  round("no-limit", std::nullopt, false);
  // Long past its limit but no longer active, so it must not be ended a second time.
  round("over", T - 100'000, false, false);

  GuessOutputs out = guess_tick(game, T);
  auto ends = items_of<guess::End>(out);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].token, "due");
  EXPECT_EQ(ends[0].reason, "maxDuration");
  // The round's leader at that moment goes out as the winner.
  EXPECT_EQ(ends[0].winner, Json({{"userId", "leader-due"}}));
  EXPECT_FALSE(game.rounds["due"].active);

  // However long a paused round waits, the tick never ends it.
  ends = items_of<guess::End>(guess_tick(game, T + 86'400'000));
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].token, "later");
  EXPECT_TRUE(game.rounds["paused"].active);
  EXPECT_TRUE(game.rounds["no-limit"].active);
}

// ---- Disc Drop ----

struct TickDiscDrop : ::testing::Test {
  testing_support::TempStateDir store;  // start_celebration and the tick save
  DiscDropState game;
  // A pass at T + 1000 then counts one second, as in the other fixtures.
  TickDiscDrop() { game.tick_base = T; }
  DiscDropMatch& match() { return game.matches["p"]; }
};

// Short of the minimum, the join clock is held: 3 of 4 players leave it at 30 after a second. With
// the fourth, the next counted second sets it to 0 instead of 29 and starts round 1 in the same
// pass.
TEST_F(TickDiscDrop, AutoStartClosesTheJoinWindowOnceTheMinimumIsMet) {
  game.matches["p"] = disc_drop_match(
      kDdPhaseJoin, {{"minParticipants", 4}, {"autoStartWhenMinimumsMet", true}, {"joinWindowSeconds", 30}});
  match().join_time_left = 30;
  match().participant_count = 3;
  EXPECT_TRUE(disc_drop_tick(game, T + 1000).empty());  // waiting for players
  EXPECT_EQ(match().join_time_left, 30);

  match().participant_count = 4;
  DiscDropOutputs out = disc_drop_tick(game, T + 2000);
  auto emits = disc_drop_emits(out);
  ASSERT_EQ(emits.size(), 2u);
  EXPECT_EQ(emits[0], (std::pair<std::string, std::string>{"discDrop:joinTick", R"({"timeLeft":0,"joinWindow":30})"}));
  EXPECT_EQ(emits[1].first, "discDrop:roundStart");
  EXPECT_EQ(match().phase, kDdPhasePreDrop);
  EXPECT_EQ(match().round, 1);
}

// The minimum is met here too, but without the setting that alone does not shorten the window,
// which goes from 30 to 29.
TEST_F(TickDiscDrop, WithoutAutoStartTheJoinWindowRunsItsCourse) {
  game.matches["p"] = disc_drop_match(kDdPhaseJoin, {{"minParticipants", 4}, {"joinWindowSeconds", 30}});
  match().join_time_left = 30;
  match().participant_count = 4;
  disc_drop_tick(game, T + 1000);
  EXPECT_EQ(match().join_time_left, 29);
  EXPECT_EQ(match().phase, kDdPhaseJoin);
}

TEST_F(TickDiscDrop, JoinTimerIsSentEveryCountedSecondIncludingZeroBeforeTheRoundStarts) {
  // A negative window is sent to the pages as 1, as the expected payloads show, while the
  // countdown itself runs from `join_time_left`.
  game.matches["p"] = disc_drop_match(kDdPhaseJoin, {{"joinWindowSeconds", -5}});
  match().join_time_left = 2;
  EXPECT_TRUE(disc_drop_tick(game, T + 999).empty());
  EXPECT_EQ(disc_drop_emits(disc_drop_tick(game, T + 1000)),
            (std::vector<std::pair<std::string, std::string>>{
                {"discDrop:joinTick", R"({"timeLeft":1,"joinWindow":1})"}}));
  // The pass that reaches zero sends that zero first and the round start after it, so the pages
  // see the timer run out.
  auto emits = disc_drop_emits(disc_drop_tick(game, T + 2000));
  ASSERT_EQ(emits.size(), 2u);
  EXPECT_EQ(emits[0], (std::pair<std::string, std::string>{"discDrop:joinTick", R"({"timeLeft":0,"joinWindow":1})"}));
  EXPECT_EQ(emits[1].first, "discDrop:roundStart");
}

// The end time is passed to the pages unchanged with each tick, while the seconds are counted down
// on their own. The pass that counts the last one sends zero, clears the end time and goes on from
// round 3 to round 4.
TEST_F(TickDiscDrop, BuybackTimerCountsDownThenTheRoundEnds) {
  game.matches["p"] = disc_drop_match(kDdPhaseBuyback);
  match().time_left = 2;
  match().round = 3;
  match().buyback_ends_at = static_cast<std::int64_t>(T + 2000);
  const std::string ends_at = std::to_string(T + 2000);
  EXPECT_EQ(disc_drop_emits(disc_drop_tick(game, T + 1000)),
            (std::vector<std::pair<std::string, std::string>>{
                {"discDrop:buybackTick", R"({"round":3,"timeLeft":1,"endsAt":)" + ends_at + "}"}}));
  auto emits = disc_drop_emits(disc_drop_tick(game, T + 2000));
  ASSERT_EQ(emits.size(), 2u);
  EXPECT_EQ(emits[0], (std::pair<std::string, std::string>{"discDrop:buybackTick",
                                                            R"({"round":3,"timeLeft":0,"endsAt":)" + ends_at + "}"}));
  // Nobody left standing alone: the next round.
  EXPECT_EQ(emits[1].first, "discDrop:roundStart");
  EXPECT_EQ(match().round, 4);
  EXPECT_FALSE(match().buyback_ends_at);
}

TEST_F(TickDiscDrop, PausedInactiveAndOtherPhasesStandStill) {
  // Of the phases, only join and buyback have a clock that the tick counts. These four get a time
  // left of 5 that must not move.
  for (std::string_view phase : {kDdPhaseSettle, kDdPhasePreDrop, kDdPhaseDrop, kDdPhaseCelebration}) {
    game.matches[std::string(phase)] = disc_drop_match(phase);
    game.matches[std::string(phase)].time_left = 5;
  }
  game.matches["paused"] = disc_drop_match(kDdPhaseJoin);
  game.matches["paused"].is_paused = true;
  game.matches["inactive"] = disc_drop_match(kDdPhaseBuyback);
  // Paused and inactive are tried in the join and buyback phases, where the clock would otherwise
  // run.
  game.matches["inactive"].is_active = false;
  for (auto& [token, m] : game.matches) m.join_time_left = 5;
  EXPECT_TRUE(disc_drop_tick(game, T + 1000).empty());
  for (auto& [token, m] : game.matches) {
    EXPECT_EQ(m.join_time_left, 5) << token;
    // The paused and the inactive match were given no `time_left`, so theirs is still 0.
    EXPECT_EQ(m.time_left, token == "paused" || token == "inactive" ? 0 : 5) << token;
  }
}

// A change that comes too soon after a save is not lost: the game stays dirty and a later pass
// writes it. With a save at T + 500, the pass at T + 1000 is 500 ms on and holds back, and the one
// at T + 2000 is 1500 ms on and saves.
TEST_F(TickDiscDrop, SavesAtMostOnceASecondAndAfterTheClockSteppedBack) {
  game.matches["p"] = disc_drop_match(kDdPhaseJoin);
  match().join_time_left = 60;
  game.last_saved_at = T + 500;
  disc_drop_tick(game, T + 1000);  // dirty, but saved 500 ms ago
  testing_support::save_left_saves(game);
  EXPECT_TRUE(game.dirty);
  EXPECT_EQ(game.last_saved_at, T + 500);
  EXPECT_FALSE(std::filesystem::exists(store.file("disc-drop")));

  disc_drop_tick(game, T + 2000);
  testing_support::save_left_saves(game);
  EXPECT_FALSE(game.dirty);
  EXPECT_EQ(game.last_saved_at, T + 2000);
  EXPECT_TRUE(std::filesystem::exists(store.file("disc-drop")));

  // A stamp from the future does not hold the next save back.
  game.last_saved_at = T + 60'000;
  disc_drop_tick(game, T + 3000);
  testing_support::save_left_saves(game);
  EXPECT_FALSE(game.dirty);
  EXPECT_EQ(game.last_saved_at, T + 3000);
}

// ---- Coin Match ----

struct TickCoinMatch : ::testing::Test {
  // `coin_match_tick` works on both states: the matches and the list of changed tokens are in the
  // bundle, the marks, the pending endings and the gift and vouch records in `local`.
  CoinMatchBundle bundle;
  LocalOverlayState local;
  TickCoinMatch() {
    local.coin_match_second_mark_ms = T;
    // With the two prune marks at T, passes in the first 30 s count seconds but prune nothing.
    local.streak_prune_mark_ms = T;
    local.vouch_prune_mark_ms = T;
  }
  CoinMatchState& match() { return bundle.matches["p"]; }
  CoinMatchOutputs tick(std::uint64_t now) { return coin_match_tick(bundle, local, now); }

  // Counts the match down second by second until it starts ending; the snipe
  // delays taken on the way.
  std::int64_t run_to_ending() {
    std::uint64_t now = T;
    // The limit of 100 passes stops a match that never gets to its ending; the check after the
    // loop then reports it.
    for (int i = 0; i < 100 && match().phase != CoinMatchPhase::Ending; ++i) tick(now += 1000);
    EXPECT_EQ(match().phase, CoinMatchPhase::Ending);
    return match().snipe_delay_count;
  }
};

TEST_F(TickCoinMatch, SnipeDelaysUpToTheirMaximumCount) {
  // `snipes` is the number of delays taken before the ending. A maximum that is missing, negative
  // or text allows none, and the mode must be the boolean true. In the case "two" the match runs 2
  // s, then two delays of 3 s, and starts ending at T + 8000.
  struct Case {
    const char* name;
    Json settings;
    std::int64_t snipes;
  };
  const Case cases[] = {
      {"two", {{"snipeMode", true}, {"snipeDelayMaxCount", 2}, {"snipeDelayTime", 3}}, 2},
      {"count missing", {{"snipeMode", true}, {"snipeDelayTime", 3}}, 0},
      {"count negative", {{"snipeMode", true}, {"snipeDelayMaxCount", -1}, {"snipeDelayTime", 3}}, 0},
      {"count as text", {{"snipeMode", true}, {"snipeDelayMaxCount", "2"}, {"snipeDelayTime", 3}}, 0},
      {"mode as text", {{"snipeMode", "true"}, {"snipeDelayMaxCount", 2}, {"snipeDelayTime", 3}}, 0},
      {"mode off", {{"snipeMode", false}, {"snipeDelayMaxCount", 2}, {"snipeDelayTime", 3}}, 0},
  };
  for (const Case& c : cases) {
    bundle = {};
    // The case before left a pending ending under the same token, which would satisfy the check
    // below without this run having added one.
    local.coin = {};
    // The run before moved the mark on. Starting again from T against it would look like a clock
    // that stepped back.
    local.coin_match_second_mark_ms = T;
    match() = coin_match_running(2, c.settings);
    bid(match(), "solo", 10);
    EXPECT_EQ(run_to_ending(), c.snipes) << c.name;
    EXPECT_EQ(local.coin.pending_endings.count("p"), 1u) << c.name;
  }
}

// The last second is counted at T + 1400 and the 5 s delay begins there, with the 400 ms left over
// dropped. Two seconds on, at T + 3400, `time_left` and `snipe_delay_remaining` both stand at 3.
TEST_F(TickCoinMatch, SnipeDelayRestartsTheSecondsAndCountsBothClocks) {
  match() = coin_match_running(1, {{"snipeMode", true}, {"snipeDelayMaxCount", 1}, {"snipeDelayTime", 5}});
  CoinMatchOutputs out = tick(T + 1400);
  EXPECT_EQ(match().phase, CoinMatchPhase::SnipeDelay);
  EXPECT_EQ(match().time_left, 5);
  EXPECT_EQ(match().snipe_delay_remaining, 5);
  EXPECT_EQ(local.coin_match_second_mark_ms, T + 1400);
  ASSERT_EQ(items_of<coin_match::State>(out).size(), 1u);
  // The state sent to the pages tells the two apart: the main clock is at zero while `time_left`
  // already holds the delay.
  EXPECT_EQ(items_of<coin_match::State>(out)[0].main_time_left, 0);
  EXPECT_EQ(bundle.changed, std::vector<std::string>{"p"});

  tick(T + 3400);
  EXPECT_EQ(match().time_left, 3);
  EXPECT_EQ(match().snipe_delay_remaining, 3);
  EXPECT_EQ(bundle.changed, std::vector<std::string>{"p"});  // once, however often it changed
}

TEST_F(TickCoinMatch, TieOvertimeOnlyWhenSetAndAtMost999Rounds) {
  // `rounds_before` is the number of overtime rounds already taken: with 998 there is room for
  // round 999, with 999 the tie goes to the ending.
  struct Case {
    const char* name;
    Json settings;
    std::int64_t rounds_before;
    bool tied;
    bool overtime;
  };
  const Case cases[] = {
      {"tie, overtime 5", {{"tieOvertime", 5}}, 0, true, true},
      {"tie, overtime 0", {{"tieOvertime", 0}}, 0, true, false},
      {"tie, overtime missing", Json::object(), 0, true, false},
      {"no tie", {{"tieOvertime", 5}}, 0, false, false},
      {"round 999 of 999", {{"tieOvertime", 5}}, 998, true, true},
      {"after 999 rounds", {{"tieOvertime", 5}}, 999, true, false},
      // No snipe delay is taken out of an overtime round.
      {"in overtime, snipe on",
       {{"tieOvertime", 5}, {"snipeMode", true}, {"snipeDelayMaxCount", 3}, {"snipeDelayTime", 9}},
       1, true, true},
  };
  for (const Case& c : cases) {
    bundle = {};
    local.coin = {};
    local.coin_match_second_mark_ms = T;
    match() = coin_match_running(1, c.settings);
    match().tie_round = c.rounds_before;
    // A match with rounds behind it is already in overtime, so the tick has to start the next
    // round from that phase.
    if (c.rounds_before > 0) match().phase = CoinMatchPhase::TieOvertime;
    // Set beforehand to show that a new overtime round lifts it.
    match().frozen = true;
    bid(match(), "bob", 30);
    // Added after "bob" although it comes first by name, so the check on the first tied player
    // shows sorting and not the order of the bids.
    bid(match(), "al", c.tied ? 30 : 20);

    CoinMatchOutputs out = tick(T + 1000);
    auto overtime = items_of<coin_match::TieOvertime>(out);
    if (c.overtime) {
      EXPECT_EQ(match().phase, CoinMatchPhase::TieOvertime) << c.name;
      EXPECT_EQ(match().tie_round, c.rounds_before + 1) << c.name;
      EXPECT_EQ(match().time_left, 5) << c.name;
      EXPECT_FALSE(match().frozen) << c.name;
      ASSERT_EQ(overtime.size(), 1u) << c.name;
      EXPECT_EQ(overtime[0].round, c.rounds_before + 1) << c.name;
      EXPECT_EQ(overtime[0].seconds, 5) << c.name;
      EXPECT_EQ(overtime[0].tied_coins, 30) << c.name;
      ASSERT_EQ(overtime[0].tied.size(), 2u) << c.name;
      EXPECT_EQ(overtime[0].tied[0].username, "al") << c.name;  // ordered by name
      EXPECT_EQ(local.coin_match_second_mark_ms, T + 1000) << c.name;
      EXPECT_TRUE(local.coin.pending_endings.empty()) << c.name;
    } else {
      EXPECT_EQ(match().phase, CoinMatchPhase::Ending) << c.name;
      EXPECT_TRUE(overtime.empty()) << c.name;
      ASSERT_EQ(local.coin.pending_endings.count("p"), 1u) << c.name;
      // 300 ms after the pass at T + 1000 that ran the clock out.
      EXPECT_EQ(local.coin.pending_endings["p"].finish_at, T + 1300) << c.name;
    }
  }
}

// The clock runs out at T + 1000. A pass at T + 1299 finds the ending not due yet, and the one at
// T + 1300 sends the result and removes the pending entry.
TEST_F(TickCoinMatch, AnEndingIsFinishedByTheFirstPassAtLeast300MsLater) {
  match() = coin_match_running(1);
  bid(match(), "solo", 10);
  tick(T + 1000);
  ASSERT_EQ(match().phase, CoinMatchPhase::Ending);
  EXPECT_TRUE(items_of<coin_match::Result>(tick(T + 1299)).empty());
  auto results = items_of<coin_match::Result>(tick(T + 1300));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].result.winner->id, "solo");
  EXPECT_EQ(match().phase, CoinMatchPhase::Ended);
  EXPECT_TRUE(local.coin.pending_endings.empty());
}

TEST_F(TickCoinMatch, DueFinishesGoInOrderOfTimeThenToken) {
  for (const char* token : {"a", "b", "c", "d"}) {
    CoinMatchState& m = bundle.matches[token] = coin_match_running(0);
    m.phase = CoinMatchPhase::Ending;
    bid(m, "solo", 10);
  }
  // "b" is entered before "a" with the same time, so their order in the result comes from the
  // token. "c" is 10 ms older and goes first; "d" is due 1 ms after the pass and stays.
  local.coin.pending_endings["b"].finish_at = T;
  local.coin.pending_endings["a"].finish_at = T;
  local.coin.pending_endings["c"].finish_at = T - 10;
  local.coin.pending_endings["d"].finish_at = T + 1;
  std::vector<std::string> order;
  for (const auto& r : items_of<coin_match::Result>(tick(T))) order.push_back(r.token);
  EXPECT_EQ(order, (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(local.coin.pending_endings.size(), 1u);
  EXPECT_EQ(bundle.matches["d"].phase, CoinMatchPhase::Ending);
}

TEST_F(TickCoinMatch, PausedNullSettingsAndOtherTypesKeepTheirClocks) {
  match() = coin_match_running(5);
  match().paused = true;
  // `nullptr` becomes a JSON null. The clock is already at 0, so this match would start ending if
  // the tick treated it like the others.
  bundle.matches["null-settings"] = coin_match_running(0, nullptr);
  bundle.matches["other-type"] = coin_match_running(5);
  bundle.matches["other-type"].type = "OTHER";
  bundle.matches["stopped"] = coin_match_running(5);
  bundle.matches["stopped"].running = false;
  bundle.matches["idle"] = coin_match_running(5);
  bundle.matches["idle"].phase = CoinMatchPhase::Idle;

  CoinMatchOutputs out = tick(T + 1000);
  auto states = items_of<coin_match::State>(out);
  ASSERT_EQ(states.size(), 1u);  // the paused match's state, clock still
  EXPECT_EQ(states[0].token, "p");
  EXPECT_TRUE(states[0].paused);
  for (const auto& [token, m] : bundle.matches) {
    // The expected 0 is the value the match with null settings was given, so no clock has moved.
    EXPECT_EQ(m.time_left, token == "null-settings" ? 0 : 5) << token;
    EXPECT_NE(m.phase, CoinMatchPhase::Ending) << token;
  }
  // Sending the paused match's state does not count as a change to it.
  EXPECT_TRUE(bundle.changed.empty());
}

// The age limits keep an entry that is exactly at the limit: gift ids go after 60 s, streaks after
// 600 s and vouch marks after 20 s, so the entry at T - 60'000 stays and the one at T - 60'001
// goes.
TEST_F(TickCoinMatch, PrunesStreaksEvery30SecondsAndVouchMarksEvery60) {
  local.seen_gift_msg_ids = {{"old", T - 60'001}, {"edge", T - 60'000}, {"new", T}};
  local.gift_streaks = {{"s-old", {3, T - 600'001}}, {"s-new", {2, T - 1}}};
  // "gone" has no streak at all; a group is kept only as long as its streak is there.
  local.gift_streak_groups = {{"s-old", "g"}, {"s-new", "g"}, {"gone", "g"}};
  local.chat_vouch_marks = {{"p:old", T - 20'001}, {"p:new", T - 20'000}};
  // Both prune marks are 1 ms short of their interval, so the first tick removes nothing, however
  // old the entries are.
  local.streak_prune_mark_ms = T - 29'999;
  local.vouch_prune_mark_ms = T - 59'999;
  tick(T);
  EXPECT_EQ(local.seen_gift_msg_ids.size(), 3u);
  EXPECT_EQ(local.chat_vouch_marks.size(), 2u);

  // Only the streak interval is now complete. The vouch mark is still at 59'999 ms, so its old
  // entry outlives this tick.
  local.streak_prune_mark_ms = T - 30'000;
  tick(T);
  EXPECT_EQ(local.streak_prune_mark_ms, T);
  EXPECT_EQ(local.seen_gift_msg_ids, (ByKey<std::uint64_t>{{"edge", T - 60'000}, {"new", T}}));
  EXPECT_EQ(local.gift_streaks.size(), 1u);
  EXPECT_TRUE(local.gift_streaks.contains("s-new"));
  EXPECT_EQ(local.gift_streak_groups, (ByKey<std::string>{{"s-new", "g"}}));
  EXPECT_EQ(local.chat_vouch_marks.size(), 2u);

  // Now the vouch interval is complete as well, and the entry older than 20 s goes.
  local.vouch_prune_mark_ms = T - 60'000;
  tick(T);
  EXPECT_EQ(local.chat_vouch_marks, (ByKey<std::uint64_t>{{"p:new", T - 20'000}}));
}

// ---- Battle Score ----

TEST(TickBattleScore, ExpiredHoldsEndBattlesStillRunningInNameOrder) {
  // A hold is due when its time is at or before the pass: "a" and "b" are, "c" is 1 ms late and
  // stays. Holds for "d", which is not in a battle, and for "unknown", which has no battle at all,
  // are dropped without an output.
  BattleScoreEngine engine;
  for (const char* host : {"a", "b", "c", "d"}) {
    BattleState& s = engine.battles[host];
    s.host_username = host;
    s.in_battle = std::string(host) != "d";
    // Our side leads 2 to 1, so ending the battle must give a "win".
    s.self_score = 2;
    s.opponent_score = 1;
  }
  engine.hold_until = {{"b", static_cast<std::int64_t>(T)},
                       {"a", static_cast<std::int64_t>(T - 5)},
                       {"c", static_cast<std::int64_t>(T + 1)},
                       {"d", static_cast<std::int64_t>(T - 1)},
                       {"unknown", static_cast<std::int64_t>(T - 1)}};
  std::vector<BattleOutputItem> out = battle_score_tick(engine, T);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].host, "a");
  EXPECT_EQ(out[1].host, "b");
  EXPECT_EQ(out[0].state.result, "win");
  EXPECT_FALSE(engine.battles["a"].in_battle);
  EXPECT_FALSE(engine.battles["d"].result);  // not in a battle: only its hold goes
  EXPECT_EQ(engine.hold_until.size(), 1u);
  EXPECT_TRUE(engine.hold_until.contains("c"));
}

// ---- One whole pass ----

TEST(TickPass, EveryGameIsHandledInOnePass) {
  // Each ending is set due exactly at T and the pass runs at T, so no game may need a counted
  // second, or the outcome of another game, to finish its own.
  HostFixture host(T);
  auto& s = host.state();
  {
    auto& tk = s.throne_king;
    tk.second_mark_ms = T;
    tk.matches["p"] = throne_king_match(0);
    tk.matches["p"].phase = ThroneKingPhase::Ending;
    tk.matches["p"].end_at = T;
  }
  {
    auto& guess = s.guess_the_number;
    guess.rounds["p"].active = true;
    guess.rounds["p"].ends_at = T;
  }
  // Disc Drop has no match here, only its mark at the time of the pass.
  s.disc_drop.tick_base = T;
  {
    auto& cm = s.coin_match;
    cm.matches["p"] = coin_match_running(0);
    cm.matches["p"].phase = CoinMatchPhase::Ending;
    // The phase alone does not finish a Coin Match; the pass goes by the due time in this entry.
    s.local_overlay.coin.pending_endings["p"].finish_at = T;
  }
  {
    auto& battle = s.battle_score;
    battle.battles["host"].in_battle = true;
    battle.battles["host"].host_username = "host";
    battle.hold_until["host"] = static_cast<std::int64_t>(T);
  }
  host.run(run_tick_pass(s, T));
  EXPECT_EQ(s.throne_king.matches["p"].phase, ThroneKingPhase::Ended);
  EXPECT_FALSE(s.guess_the_number.rounds["p"].active);
  EXPECT_EQ(s.coin_match.matches["p"].phase, CoinMatchPhase::Ended);
  EXPECT_FALSE(s.battle_score.battles["host"].in_battle);
}

}  // namespace
}  // namespace cv::overlay::game::test
