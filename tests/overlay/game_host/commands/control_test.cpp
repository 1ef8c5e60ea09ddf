// game_control end to end on a host without sockets: one table of commands
// per game, each with the state before, the emits to the preset's room and
// the host events it causes, and the state after.
#include "overlay/game_host/commands/control.h"

#include <gtest/gtest.h>

#include <functional>

#include "../../../games/temp_state_dir.h"
#include "common/clock.h"
#include "control_case.h"
#include "../host_fixture.h"
#include "../host_sent.h"
#include "overlay/game_host/commands/control_games.h"

namespace cv::overlay::game::test {
namespace {

using testing_support::TempStateDir;
using Setup = std::function<void(OverlayServerState&)>;

// Expected payloads may hold "<now>" for a time the handler reads itself, or
// be "<any>" when the case is about where and what, not the payload.
const Json kNow = "<now>";
const Json kAny = "<any>";

using ControlCase = GameControlCase<OverlayServerState>;

// The three emits of a match start in the order pages need them: clear the old match, take the
// settings, then start. Throne King, Guess the Number and Disc Drop share this form; Coin Match
// does not. The settings go in unchanged, so null stays null.
std::vector<PageEmit> start_emits(const std::string& token, const Json& settings) {
  return {control(token, Json{{"command", "reset"}}), to(token, "overlay:settings", Json{{"settings", settings}}),
          control(token, Json{{"command", "start"}, {"settings", settings}})};
}

// Appends the lists in argument order. The first is taken by value, so the result is built in a
// copy and the caller's list is left alone.
template <typename T, typename... Lists>
std::vector<T> join(std::vector<T> out, const Lists&... lists) {
  (out.insert(out.end(), lists.begin(), lists.end()), ...);
  return out;
}

// Makes an actual payload comparable with an expected one that holds placeholders. Only top-level
// keys are looked at, so "<now>" inside a nested object would not match a real time.
Json masked(const Json& actual, const Json& expected) {
  if (expected == kAny) return kAny;
  if (!actual.is_object() || !expected.is_object()) return actual;
  Json out = actual;
  for (auto it = expected.begin(); it != expected.end(); ++it) {
    // A key the actual payload lacks is not added, so an emit that forgot its time still fails the
    // comparison.
    if (it.value() == kNow && out.contains(it.key())) out[it.key()] = kNow;
  }
  return out;
}

void expect_pages(std::vector<PageEmit> actual, const std::vector<PageEmit>& expected) {
  // Masks only as far as both lists reach. A surplus or missing emit stays as it is and makes the
  // comparison below fail, with both lists printed.
  for (std::size_t i = 0; i < actual.size() && i < expected.size(); ++i) {
    actual[i].payload = masked(actual[i].payload, expected[i].payload);
  }
  EXPECT_EQ(actual, expected);
}

// Indexing creates a default record if the token has none. To show that a match is gone, a check
// must look at `matches` itself, as the reset rows do.
ThroneKingState& tk(OverlayServerState& s, const std::string& token) { return s.throne_king.matches[token]; }

ThroneKingState tk_running(std::int64_t time_left, ThroneKingPhase phase = ThroneKingPhase::Active) {
  ThroneKingState m;
  // Of the phases, only Ended makes the match inactive; one in Ending still counts as active.
  m.match_active = phase != ThroneKingPhase::Ended;
  m.time_left = time_left;
  m.phase = phase;
  return m;
}

Setup tk_with(ThroneKingState record) {
  // The record is captured by value because the table outlives the function that built it.
  return [record](OverlayServerState& s) { s.throne_king.matches["p1"] = record; };
}

// Negative seconds go to the pages as "removeTime" with the positive amount: -5 on a match with 3
// left sends 5 and stops at 0. The float 30.0 counts as 0, yet "addTime" is still sent. Adding
// time without a match sends nothing and creates none.
std::vector<ControlCase> throne_king_cases() {
  ThroneKingState ended = tk_running(0, ThroneKingPhase::Ended);
  ended.settings = Json{{"countdown", 60}};
  // Leftovers of the finished match, set so that the restart can be seen to clear them.
  ended.snipe_delay_used = true;
  ended.end_at = 5;
  ThroneKingState ending = tk_running(0, ThroneKingPhase::Ending);
  ending.end_at = 5;
  ThroneKingState crowned = tk_running(30);
  crowned.king = Json{{"userId", "u1"}};
  // Each row gives name, engine, method, arguments, set-up, page emits, host events and check, in
  // that order. A null set-up means a fresh host, and a null check means that the emits say
  // enough.
  return {
      {"TkStartWithoutArgsUsesEmptySettings", "throneKing", "startMatch", nullptr, nullptr,
       start_emits("p1", Json::object()), {},
       [](OverlayServerState& s) {
         ThroneKingState& m = tk(s, "p1");
         EXPECT_TRUE(m.match_active);
         EXPECT_EQ(m.phase, ThroneKingPhase::Active);
         // Without a countdown the match is active with 0 seconds; the start is not refused.
         EXPECT_EQ(m.time_left, 0);
         EXPECT_NE(s.throne_king.last_start_ms, 0u);
       }},
      {"TkStartWaitsForTheFirstBid", "throneKing", "startMatch",
       Json{{"settings", {{"countdown", 90}, {"timerStartAfterFirstBid", true}}}}, nullptr,
       start_emits("p1", Json{{"countdown", 90}, {"timerStartAfterFirstBid", true}}), {},
       [](OverlayServerState& s) {
         // The match waits with its full 90 seconds instead of counting down, until a first bid
         // arrives.
         EXPECT_EQ(tk(s, "p1").phase, ThroneKingPhase::Waiting);
         EXPECT_EQ(tk(s, "p1").time_left, 90);
       }},
      {"TkStartKeepsNullSettings", "throneKing", "startMatch", Json{{"settings", nullptr}}, nullptr,
       start_emits("p1", nullptr), {}, [](OverlayServerState& s) { EXPECT_TRUE(tk(s, "p1").settings.is_null()); }},
      {"TkFloatSecondsCountAsZero", "throneKing", "addTime", Json{{"seconds", 30.0}}, tk_with(tk_running(40)),
       {control("p1", Json{{"command", "addTime"}, {"seconds", 0}})}, {},
       [](OverlayServerState& s) { EXPECT_EQ(tk(s, "p1").time_left, 40); }},
      {"TkRemoveTimeStopsAtZero", "throneKing", "addTime", Json{{"seconds", -5}}, tk_with(tk_running(3)),
       {control("p1", Json{{"command", "removeTime"}, {"seconds", 5}})}, {},
       [](OverlayServerState& s) { EXPECT_EQ(tk(s, "p1").time_left, 0); }},
      {"TkAddTimeRestartsAnEndedMatch", "throneKing", "addTime", Json{{"seconds", 20}}, tk_with(ended),
       join(start_emits("p1", Json{{"countdown", 60}}),
            std::vector<PageEmit>{to("p1", "overlay:sync",
                                     Json{{"presetToken", "p1"}, {"timeLeft", 20}, {"phase", "active"},
                                          {"currentKing", nullptr}, {"serverTime", kNow}, {"isPaused", false}})}),
       {},
       [](OverlayServerState& s) {
         ThroneKingState& m = tk(s, "p1");
         EXPECT_TRUE(m.match_active);
         // The restart reuses the old settings, as the emits show with `countdown` 60, but the
         // clock gets the 20 added seconds and not the 60. The old end time and the snipe flag
         // must go, or the new match would inherit them.
         EXPECT_FALSE(m.snipe_delay_used);
         EXPECT_FALSE(m.end_at);
         EXPECT_EQ(m.time_left, 20);
       }},
      {"TkAddTimeWhileEndingPlaysOn", "throneKing", "addTime", Json{{"seconds", 10}}, tk_with(ending),
       {control("p1", Json{{"command", "addTime"}, {"seconds", 10}})}, {},
       [](OverlayServerState& s) {
         // Time added during Ending takes the end back: 0 + 10 leaves 10 seconds, the phase is
         // Active again and the end time is cleared. No restart is sent, only "addTime".
         EXPECT_EQ(tk(s, "p1").phase, ThroneKingPhase::Active);
         EXPECT_FALSE(tk(s, "p1").end_at);
         EXPECT_EQ(tk(s, "p1").time_left, 10);
       }},
      {"TkAddTimeWithoutMatchDoesNothing", "throneKing", "addTime", Json{{"seconds", 10}}, nullptr, {}, {}, nullptr},
      {"TkReset", "throneKing", "reset", nullptr, tk_with(tk_running(30)), {control("p1", Json{{"command", "reset"}})},
       {}, [](OverlayServerState& s) { EXPECT_TRUE(s.throne_king.matches.empty()); }},
      {"TkResetMatch", "throneKing", "resetMatch", nullptr, tk_with(tk_running(30)),
       {control("p1", Json{{"command", "reset"}})}, {},
       [](OverlayServerState& s) { EXPECT_TRUE(s.throne_king.matches.empty()); }},
      {"TkPauseAllPausesEveryMatch", "throneKing", "pauseAll", nullptr,
       [](OverlayServerState& s) {
         // The command names "p1", but both matches must be paused, as "pauseAll" is not limited
         // to its own preset.
         s.throne_king.matches["p1"] = tk_running(30);
         s.throne_king.matches["p2"] = tk_running(30);
       },
       {control("p1", Json{{"command", "pause"}}), control("p2", Json{{"command", "pause"}})}, {}, nullptr},
      {"TkEndMatchAnnouncesTheKing", "throneKing", "endMatch", nullptr, tk_with(crowned),
       {to("p1", "overlay:sync",
           Json{{"presetToken", "p1"}, {"timeLeft", 30}, {"phase", "ended"}, {"currentKing", {{"userId", "u1"}}},
                {"serverTime", kNow}, {"isPaused", false}, {"matchResult", {{"winner", {{"userId", "u1"}}}}}}),
        to("p1", "overlay:winnerAnnouncement",
           Json{{"presetToken", "p1"}, {"winner", {{"userId", "u1"}}}, {"timestamp", kNow}}),
        control("p1", Json{{"command", "end"}})},
       {{"match-ended", Json{{"presetToken", "p1"}}}}, nullptr},
      {"TkUpdateSettingsMerges", "throneKing", "updateSettings", Json{{"settings", {{"b", 2}}}},
       [](OverlayServerState& s) {
         ThroneKingState m = tk_running(30);
         // The stored key differs from the one sent, so the check can tell a merge from a
         // replacement. Nothing is emitted for it.
         m.settings = Json{{"a", 1}};
         s.throne_king.matches["p1"] = m;
       },
       {}, {}, [](OverlayServerState& s) { EXPECT_EQ(tk(s, "p1").settings, (Json{{"a", 1}, {"b", 2}})); }},
  };
}

std::vector<ControlCase> guess_cases() {
  // Two active rounds serve opposite purposes: the reset must send to "p1" alone, while "pauseAll"
  // must reach both.
  auto two_rounds = [](OverlayServerState& s) {
    auto& g = s.guess_the_number;
    g.rounds["p1"].active = true;
    g.rounds["p2"].active = true;
  };
  return {
      {"GuessStartArmsTheLimitAndForgetsTheLastWinner", "guessTheNumber", "startMatch",
       Json{{"settings", {{"maxDuration", 60}}}},
       [](OverlayServerState& s) { s.guess_the_number.last_winners["p1"].name = "ann"; },
       start_emits("p1", Json{{"maxDuration", 60}}), {},
       [](OverlayServerState& s) {
         auto& g = s.guess_the_number;
         const GuessRound& r = g.rounds.at("p1");
         EXPECT_TRUE(r.active);
         ASSERT_TRUE(r.ends_at);
         // `maxDuration` is in seconds and the times are in milliseconds, so 60 becomes 60,000.
         // Comparing the two stored times keeps the test independent of when it runs.
         EXPECT_EQ(*r.ends_at - r.started_at, 60'000u);
         // The set-up left "ann" as last winner; starting a new round must forget her.
         EXPECT_TRUE(g.last_winners.empty());
       }},
      {"GuessStartWithoutLimitRunsNoClock", "guessTheNumber", "startMatch", Json::object(), nullptr,
       start_emits("p1", Json::object()), {},
       [](OverlayServerState& s) { EXPECT_FALSE(s.guess_the_number.rounds.at("p1").ends_at); }},
      {"GuessResetMatch", "guessTheNumber", "resetMatch", nullptr, two_rounds,
       {control("p1", Json{{"command", "reset"}})}, {},
       [](OverlayServerState& s) { EXPECT_EQ(s.guess_the_number.rounds.count("p1"), 0u); }},
      {"GuessPauseAll", "guessTheNumber", "pauseAll", nullptr, two_rounds,
       {control("p1", Json{{"command", "pause"}}), control("p2", Json{{"command", "pause"}})}, {}, nullptr},
  };
}

DiscDropMatch dd_match(std::string phase, bool active = true) {
  DiscDropMatch m;
  m.phase = std::move(phase);
  m.is_active = active;
  return m;
}

// Stores a copy under "p1", taken when the table is built, so rows that share a record cannot
// affect each other.
Setup dd_with(DiscDropMatch m) {
  return [m](OverlayServerState& s) { s.disc_drop.matches["p1"] = m; };
}

// Unlike the Throne King and Coin Match helpers, this one throws if the match is missing, so a
// handler that wrongly drops it fails the row.
DiscDropMatch& dd(OverlayServerState& s) { return s.disc_drop.matches.at("p1"); }

// What "addTime" changes depends on the phase: the join clock in JOIN, the clock and end time in
// BUYBACK, and in between only the length of the next buyback window. An inactive match takes no
// time at all, and an active one ignores another "startMatch".
std::vector<ControlCase> disc_drop_cases() {
  DiscDropMatch join_phase = dd_match("JOIN");
  join_phase.join_time_left = 10;
  DiscDropMatch buyback = dd_match("BUYBACK");
  buyback.time_left = 3;
  // Far past the run of the whole suite, on however busy a machine.
  buyback.buyback_ends_at = static_cast<std::int64_t>(now_ms()) + 3'600'000;
  DiscDropMatch dropping = dd_match("DROP");
  dropping.settings = Json{{"buybackWindowSeconds", 10}};
  // These two clocks are given values so that the row can show they stay at 7 and 4 while only the
  // setting grows.
  dropping.join_time_left = 7;
  dropping.time_left = 4;
  DiscDropMatch settling = dd_match("SETTLE");
  // The setting is stored as text here. Taking 10 seconds off must leave the number 0, neither a
  // negative value nor text.
  settling.settings = Json{{"buybackWindowSeconds", "3"}};
  // The leaderboard of a preset without a match: lists empty, counts 0, and the token also used as
  // `presetDbId`. The pages and the host event get the same content.
  const Json leaderboard{{"presetDbId", "p1"},     {"presetToken", "p1"}, {"players", Json::array()},
                         {"totalPlayers", 0},      {"playerCount", 0},    {"queuePlayers", Json::array()},
                         {"queueCount", 0},        {"totalCoins", 0},     {"timestamp", kNow}};
  Json host_leaderboard = leaderboard;
  return {
      {"DdStartOpensTheJoinWindow", "discDrop", "startMatch", Json{{"settings", {{"joinWindowSeconds", 45}}}},
       [](OverlayServerState& s) { s.disc_drop.dismissed.insert("p1"); },
       start_emits("p1", Json{{"joinWindowSeconds", 45}}), {},
       [](OverlayServerState& s) {
         EXPECT_EQ(dd(s).phase, "JOIN");
         EXPECT_EQ(dd(s).join_time_left, 45);
         // The row gives no layout in its settings, so the four slots come from the start itself.
         EXPECT_EQ(dd(s).slot_layout.size(), 4u);
         EXPECT_TRUE(dd(s).is_active);
         // A start lifts the dismissal that the set-up, like an earlier reset, left behind.
         EXPECT_TRUE(s.disc_drop.dismissed.empty());
       }},
      {"DdStartOnActiveMatchChangesNothing", "discDrop", "startMatch", nullptr, dd_with(dropping), {}, {},
       [](OverlayServerState& s) { EXPECT_EQ(dd(s).phase, "DROP"); }},
      {"DdAddTimeDuringJoin", "discDrop", "addTime", Json{{"seconds", 5}}, dd_with(join_phase),
       {control("p1", Json{{"command", "addTime"}, {"seconds", 5}})}, {},
       [](OverlayServerState& s) { EXPECT_EQ(dd(s).join_time_left, 15); }},
      {"DdRemoveTimeDuringBuyback", "discDrop", "addTime", Json{{"seconds", -5}}, dd_with(buyback),
       {control("p1", Json{{"command", "removeTime"}, {"seconds", 5}})}, {},
       [ends = *buyback.buyback_ends_at](OverlayServerState& s) {
         // The shown clock stops at 0, since 3 - 5 would be negative, but the end time moves back
         // by the full 5,000 ms. The two are adjusted separately.
         EXPECT_EQ(dd(s).time_left, 0);
         EXPECT_EQ(dd(s).buyback_ends_at, ends - 5'000);
       }},
      {"DdAddTimeBetweenWindowsOnlyLengthensTheNextBuyback", "discDrop", "addTime", Json{{"seconds", 5}},
       dd_with(dropping), {control("p1", Json{{"command", "addTime"}, {"seconds", 5}})}, {},
       [](OverlayServerState& s) {
         // 10 + 5 = 15 applies to the next window only; the match now in DROP keeps its clocks.
         EXPECT_EQ(dd(s).settings, (Json{{"buybackWindowSeconds", 15}}));
         EXPECT_EQ(dd(s).join_time_left, 7);
         EXPECT_EQ(dd(s).time_left, 4);
       }},
      {"DdBuybackSettingNeverGoesNegative", "discDrop", "addTime", Json{{"seconds", -10}}, dd_with(settling),
       {control("p1", Json{{"command", "removeTime"}, {"seconds", 10}})}, {},
       [](OverlayServerState& s) { EXPECT_EQ(dd(s).settings, (Json{{"buybackWindowSeconds", 0}})); }},
      {"DdAddTimeOnInactiveMatchDoesNothing", "discDrop", "addTime", Json{{"seconds", 5}},
       dd_with(dd_match("JOIN", false)), {}, {}, [](OverlayServerState& s) { EXPECT_EQ(dd(s).join_time_left, 0); }},
      {"DdResetClearsTheMatchAndHoldsSyncs", "discDrop", "resetMatch", nullptr,
       [](OverlayServerState& s) {
         auto& d = s.disc_drop;
         d.matches["p1"] = dd_match("DROP");
         // A stored ball sync is part of the match's leftovers, and the reset must remove it along
         // with the match.
         d.ball_syncs["p1"] = Json::object();
       },
       {control("p1", Json{{"command", "reset"}}), to("p1", "discDrop:leaderboard", leaderboard)},
       {{"overlay-discdrop-leaderboard", host_leaderboard}},
       [](OverlayServerState& s) {
         {
           auto& d = s.disc_drop;
           EXPECT_TRUE(d.matches.empty());
           EXPECT_TRUE(d.ball_syncs.empty());
           // After the reset the preset is marked as dismissed and gets a sync mark. Both are part
           // of the reset and not just clean-up, as the match is already gone.
           EXPECT_TRUE(d.dismissed.count("p1"));
         }
         EXPECT_TRUE(s.dd_sync_marks.count("p1"));
       }},
      {"DdResetChampionsWithoutBoardStillSendsTheEmptyList", "discDrop", "resetChampions", nullptr, nullptr,
       {to("p1", "discDrop:champions", Json{{"champions", Json::array()}})}, {}, nullptr},
      {"DdResetChampionsRemovesOnlyThePresetsBoard", "discDrop", "resetChampions", nullptr,
       [](OverlayServerState& s) {
         // The second board shows how far the command reaches: "p1" loses its champions and "p2"
         // keeps them. The pages get the empty list even when there was no board.
         auto& boards = s.dd_champions;
         (boards)["p1"].push_back(Champion{"u1", "Ann", std::nullopt, 3, 1});
         (boards)["p2"].push_back(Champion{"u2", "Bob", std::nullopt, 1, 1});
       },
       {to("p1", "discDrop:champions", Json{{"champions", Json::array()}})}, {},
       [](OverlayServerState& s) {
         auto& boards = s.dd_champions;
         EXPECT_EQ(boards.count("p1"), 0u);
         EXPECT_EQ(boards.count("p2"), 1u);
       }},
      {"DdMarkMatchEnded", "discDrop", "markMatchEnded", nullptr, dd_with(dd_match("DROP")), {}, {},
       [](OverlayServerState& s) { EXPECT_FALSE(dd(s).is_active); }},
      {"DdEndAllReachesActiveMatchesOnly", "discDrop", "endAll", nullptr,
       [](OverlayServerState& s) {
         auto& d = s.disc_drop;
         d.matches["p1"] = dd_match("DROP");
         // Inactive, so it must get no "end"; the expected emits name only "p1".
         d.matches["p2"] = dd_match("DROP", false);
       },
       {control("p1", Json{{"command", "end"}})}, {}, nullptr},
  };
}

// Indexing creates a missing match here as well, so a check through this helper reads default
// values instead of failing on a match that is gone.
CoinMatchState& cm(OverlayServerState& s, const std::string& token = "p1") {
  return s.coin_match.matches[token];
}

// `running` is set apart from the phase, so that a row can have a match in Active that is not
// running. The type matters too, because "pauseAll" goes by it.
CoinMatchState cm_record(CoinMatchPhase phase, std::int64_t time_left, bool running = true) {
  CoinMatchState m;
  m.preset_token = "p1";
  m.type = "COIN_MATCH";
  m.phase = phase;
  m.time_left = time_left;
  m.running = running;
  return m;
}

Setup cm_with(CoinMatchState m) {
  // Stored under the record's own token, so changing `preset_token` in a copy is enough to place
  // it at another preset.
  return [m](OverlayServerState& s) { s.coin_match.matches[m.preset_token] = m; };
}

// Leaves one entry of each kind of bookkeeping for "p1". A start must clear all three, while a
// reset clears the pending ending and the bidders but leaves the winner card.
void seed_local(OverlayServerState& s) {
  auto& local = s.local_overlay;
  local.coin.pending_endings["p1"] = {};
  local.coin.winner_cards["p1"] = {};
  local.qualified_bidders["p1"].insert("u1");
}

std::vector<ControlCase> coin_match_cases() {
  CoinMatchState frozen = cm_record(CoinMatchPhase::Active, 10);
  frozen.frozen = true;
  CoinMatchState ended = cm_record(CoinMatchPhase::Ended, 0, false);
  ended.settings = Json{{"countdown", 60}};
  ended.winner = "u1";
  CoinMatchState paused = cm_record(CoinMatchPhase::Active, 5);
  paused.paused = true;
  CoinMatchState bidding = cm_record(CoinMatchPhase::Active, 50);
  bidding.participants["u1"].coins = 10;
  // This match and the next are both ones "pauseAll" must skip, each for its own reason: this one
  // has another type, the next one is not running.
  CoinMatchState other_type = cm_record(CoinMatchPhase::Active, 50);
  other_type.preset_token = "p2";
  other_type.type = "OTHER";
  CoinMatchState stopped = cm_record(CoinMatchPhase::Active, 50, false);
  stopped.preset_token = "p3";
  return {
      {"CmStartClearsThePresetsBookkeeping", "coinMatch", "startMatch", Json{{"settings", {{"countdown", 120}}}},
       seed_local,
       {to("p1", "overlay:reset", Json{{"presetToken", "p1"}}), to("p1", "overlay:matchStarted", kAny)}, {},
       [](OverlayServerState& s) {
         EXPECT_TRUE(cm(s).running);
         EXPECT_EQ(cm(s).type, "COIN_MATCH");
         // The clock is taken from `countdown`, but only from a whole number: the row after this
         // one sends 60.5 and gets 0.
         EXPECT_EQ(cm(s).time_left, 120);
         auto& local = s.local_overlay;
         EXPECT_TRUE(local.coin.pending_endings.empty());
         EXPECT_TRUE(local.coin.winner_cards.empty());
         EXPECT_TRUE(local.qualified_bidders.empty());
       }},
      {"CmStartReadsOnlyWholeCountdowns", "coinMatch", "startMatch", Json{{"settings", {{"countdown", 60.5}}}},
       nullptr, {to("p1", "overlay:reset", Json{{"presetToken", "p1"}}), to("p1", "overlay:matchStarted", kAny)},
       {}, [](OverlayServerState& s) { EXPECT_EQ(cm(s).time_left, 0); }},
      {"CmAddTimeOnActiveMatchSendsNothing", "coinMatch", "addTime", Json{{"seconds", 5}}, cm_with(frozen), {}, {},
       [](OverlayServerState& s) {
         // 10 + 5 = 15, and adding time also unfreezes the match. There is no page emit of the
         // game's own.
         EXPECT_EQ(cm(s).time_left, 15);
         EXPECT_FALSE(cm(s).frozen);
       }},
      {"CmAddTimeRestartsAnEndedMatch", "coinMatch", "addTime", Json{{"seconds", 30}},
       [ended](OverlayServerState& s) {
         // Builds the set-up and calls it at once, so one row can combine a stored match with the
         // seeded bookkeeping.
         cm_with(ended)(s);
         seed_local(s);
       },
       {to("p1", "overlay:reset", Json{{"presetToken", "p1"}}), to("p1", "overlay:matchStarted", kAny),
        to("p1", "overlay:sync", kAny)},
       {},
       [](OverlayServerState& s) {
         EXPECT_TRUE(cm(s).running);
         EXPECT_EQ(cm(s).phase, CoinMatchPhase::Active);
         // The clock gets the 30 added seconds, not the 60 of the stored countdown. The winner and
         // the pending ending of the finished match are cleared too, as in a plain start.
         EXPECT_EQ(cm(s).time_left, 30);
         EXPECT_FALSE(cm(s).winner);
         EXPECT_TRUE(s.local_overlay.coin.pending_endings.empty());
       }},
      {"CmSetTimerOnPausedRunningMatch", "coinMatch", "setTimer", Json{{"seconds", 90}}, cm_with(paused), {}, {},
       [](OverlayServerState& s) { EXPECT_EQ(cm(s).time_left, 90); }},
      {"CmSetTimerOnEndedMatchDoesNothing", "coinMatch", "setTimer", Json{{"seconds", 90}}, cm_with(ended), {}, {},
       [](OverlayServerState& s) { EXPECT_EQ(cm(s).time_left, 0); }},
      {"CmResetKeepsTheWinnerCard", "coinMatch", "resetMatch", nullptr,
       [bidding](OverlayServerState& s) {
         cm_with(bidding)(s);
         seed_local(s);
       },
       {to("p1", "overlay:reset", Json{{"presetToken", "p1"}})}, {},
       [](OverlayServerState& s) {
         EXPECT_FALSE(cm(s).running);
         // The reset keeps the record but returns it to Idle without participants; Throne King's
         // reset removes the match instead.
         EXPECT_EQ(cm(s).phase, CoinMatchPhase::Idle);
         EXPECT_TRUE(cm(s).participants.empty());
         auto& local = s.local_overlay;
         EXPECT_TRUE(local.coin.pending_endings.empty());
         EXPECT_TRUE(local.qualified_bidders.empty());
         // The card of the last winner outlives the reset; the next start clears it.
         EXPECT_EQ(local.coin.winner_cards.size(), 1u);
       }},
      {"CmPauseAllReachesRunningCoinMatchesOnly", "coinMatch", "pauseAll", nullptr,
       [=](OverlayServerState& s) {
         cm_with(bidding)(s);
         cm_with(other_type)(s);
         cm_with(stopped)(s);
       },
       {to("p1", "overlay:sync", kAny), control("p1", Json{{"command", "pause"}})}, {},
       [](OverlayServerState& s) {
         EXPECT_TRUE(cm(s, "p1").paused);
         // The skipped match must be unchanged in state as well as absent from the emits.
         EXPECT_FALSE(cm(s, "p2").paused);
       }},
      {"CmUpdateSettingsMergesUnlessEnded", "coinMatch", "updateSettings", Json{{"settings", {{"minBid", 5}}}},
       [ended](OverlayServerState& s) {
         CoinMatchState m = cm_record(CoinMatchPhase::Active, 50);
         // The stored settings hold only `countdown`, so finding both keys afterwards proves that
         // `minBid` was added and the old key kept.
         m.settings = Json{{"countdown", 60}};
         cm_with(m)(s);
         CoinMatchState done = ended;
         done.preset_token = "p2";
         cm_with(done)(s);
       },
       {}, {},
       [](OverlayServerState& s) { EXPECT_EQ(cm(s).settings, (Json{{"countdown", 60}, {"minBid", 5}})); }},
  };
}

std::vector<ControlCase> other_cases() {
  // Both presets have a battle, but only "p1" has a hold and a match record. After its reset those
  // two maps must be empty, while the battle of "p2" remains.
  auto battles = [](OverlayServerState& s) {
    auto& b = s.battle_score;
    b.battles["p1"].self_score = 3;
    b.battles["p2"].self_score = 4;
    b.hold_until["p1"] = 10;
    b.match_records["p1"].wins = 2;
  };
  // Looks at the map directly, since the lookup helper would itself create the match whose absence
  // is being checked.
  auto no_start = [](OverlayServerState& s) { EXPECT_TRUE(s.throne_king.matches.empty()); };
  return {
      {"BattleResetClearsThePresetsBattle", "battleScore", "reset", nullptr, battles, {}, {},
       [](OverlayServerState& s) {
         auto& b = s.battle_score;
         EXPECT_EQ(b.battles.count("p1"), 0u);
         EXPECT_EQ(b.battles.count("p2"), 1u);
         EXPECT_TRUE(b.hold_until.empty());
         EXPECT_TRUE(b.match_records.empty());
       }},
      {"BattleKnowsNoResetMatch", "battleScore", "resetMatch", nullptr, battles, {}, {},
       [](OverlayServerState& s) { EXPECT_EQ(s.battle_score.battles.size(), 2u); }},
      {"EngineNamesAreCaseSensitive", "ThroneKing", "startMatch", nullptr, nullptr, {}, {}, no_start},
      {"EngineNamesAreNotLowerCased", "throneking", "startMatch", nullptr, nullptr, {}, {}, no_start},
      {"UnknownMethodDoesNothing", "throneKing", "StartMatch", nullptr, nullptr, {}, {}, no_start},
  };
}

std::vector<ControlCase> all_cases() {
  return join(throne_king_cases(), guess_cases(), disc_drop_cases(), coin_match_cases(), other_cases());
}

class GameControlTable : public ::testing::TestWithParam<ControlCase> {};

TEST_P(GameControlTable, EmitsAndState) {
  // Declared before the host, so it is destroyed after it and the directory is there for as long
  // as the host can save.
  TempStateDir dir;  // Disc Drop controls save at once
  HostFixture host;
  const ControlCase& c = GetParam();
  // An empty std::function throws when called, so rows without a set-up or a check have to be
  // skipped here and at the end.
  if (c.setup) c.setup(host.state());
  // Each row runs for "p1". In this form the pushed "overlay:state" is left out of the result,
  // which is why Coin Match clock rows can expect no pages at all.
  Sent sent = run_and_take(host, handle_game_control(host.state(), cmd::GameControl{c.engine, c.method, "p1", c.args}));
  expect_pages(sent.pages, c.pages);
  // Asserted because the loop indexes both lists by the expected size.
  ASSERT_EQ(sent.host.size(), c.host.size());
  for (std::size_t i = 0; i < c.host.size(); ++i) {
    EXPECT_EQ(sent.host[i].channel, c.host[i].channel);
    EXPECT_EQ(masked(sent.host[i].data, c.host[i].data), c.host[i].data);
  }
  if (c.check) c.check(host.state());
}

// The table is built while tests are registered, before any of them runs, so clock values in it
// are older than the run. The row names become test names and must be unique across all games and
// free of spaces.
INSTANTIATE_TEST_SUITE_P(Host, GameControlTable, ::testing::ValuesIn(all_cases()),
                         [](const auto& info) { return info.param.name; });

// Arguments that are no object count as empty. `settings` is passed on whatever its type, even
// text or null, and becomes an empty object only when absent. `seconds` and `count` take integers
// alone: 30.0 and "4" give 0, and 18446744073709551615, too large for a signed 64-bit value, gives
// 0 instead of wrapping to -1.
TEST(GameControlFrame, SettingsSecondsAndCountAreReadStrictly) {
  struct Case {
    Json args;
    Json settings;
    std::int64_t seconds;
    std::int64_t count;
  };
  const std::vector<Case> cases{
      {nullptr, Json::object(), 0, 0},
      {Json::array({1, 2}), Json::object(), 0, 0},
      {Json{{"settings", "text"}, {"seconds", 30.0}, {"count", "4"}}, "text", 0, 0},
      {Json{{"settings", nullptr}, {"seconds", -7}, {"count", 4}}, nullptr, -7, 4},
      {Json{{"seconds", 18446744073709551615ULL}}, Json::object(), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    ControlFrame f = control_frame("addTime", "p1", c.args, 1);
    EXPECT_EQ(f.settings, c.settings);
    EXPECT_EQ(f.seconds, c.seconds);
    EXPECT_EQ(f.count, c.count);
  }
}

// The changed list reaches the pages as "overlay:state", after the game's own
// emits; a clock change has nothing but that.
TEST(CoinMatchControl, ChangedStateIsPushedAfterTheGameEmits) {
  HostFixture host;
  auto run = [&](std::string method, Json args) {
    // The last argument keeps the pushed "overlay:state" in the result, which this test is about.
    return run_and_take(host, handle_game_control(host.state(), cmd::GameControl{"coinMatch", method, "p1", args}),
                        false);
  };
  Sent started = run("startMatch", Json{{"settings", {{"countdown", 60}}}});
  EXPECT_EQ(event_names(started.pages),
            (std::vector<std::string>{"overlay:reset", "overlay:matchStarted", "overlay:state"}));
  // Runs on the same host, so it acts on the match started above: 60 + 5 gives the 65 expected in
  // the pushed state.
  Sent added = run("addTime", Json{{"seconds", 5}});
  ASSERT_EQ(event_names(added.pages), (std::vector<std::string>{"overlay:state"}));
  EXPECT_EQ(added.pages[0].target, "room:preset:p1");
  EXPECT_EQ(added.pages[0].payload["timeLeft"], 65);
}

TEST(CoinMatchControl, ClockChangesOnlyMarkThePresetChanged) {
  // Calls the engine directly, without a host, so the list of changed presets can be read before
  // anything has pushed it.
  CoinMatchBundle bundle;
  LocalOverlayState local;
  bundle.matches["p1"] = cm_record(CoinMatchPhase::Active, 10);
  bundle.matches["p2"] = cm_record(CoinMatchPhase::Ended, 0);
  const Json add{{"seconds", 5}};
  EXPECT_TRUE(coin_match_control(bundle, local, control_frame("addTime", "p1", add, 1)).empty());
  EXPECT_TRUE(coin_match_control(bundle, local, control_frame("setTimer", "p1", add, 1)).empty());
  // An ended match and, on the next line, an unknown preset are left alone, so neither may appear
  // in the list.
  EXPECT_TRUE(coin_match_control(bundle, local, control_frame("setTimer", "p2", add, 1)).empty());
  EXPECT_TRUE(coin_match_control(bundle, local, control_frame("addTime", "nobody", add, 1)).empty());
  // One entry per change: "p1" stands there twice, so the engine itself does not remove
  // duplicates.
  EXPECT_EQ(bundle.changed, (std::vector<std::string>{"p1", "p1"}));
}

TEST(CoinMatchControl, VouchKeywordsAreCleanedAndAlwaysHoldVouch) {
  struct Case {
    Json args;
    std::vector<std::string> keywords;
  };
  // Keywords are trimmed and lower-cased. Single letters, words with non-ASCII letters or spaces,
  // numbers and words over 32 characters are dropped, and repeats are merged, so " Hello " and
  // "hello" leave one. "vouch" goes in front if missing and otherwise keeps its place, as after
  // "legit".
  const std::vector<Case> cases{
      {Json{{"keywords", {" Hello ", "hi", "a", "h\xc3\xa9llo", "hello", 7}}}, {"vouch", "hello", "hi"}},
      {Json{{"keywords", {"Vouch"}}}, {"vouch"}},
      {Json{{"keywords", {"legit", "vouch"}}}, {"legit", "vouch"}},
      {Json{{"keywords", {std::string(32, 'k'), std::string(33, 'k'), "two words"}}}, {"vouch", std::string(32, 'k')}},
      {Json{{"keywords", "vouch"}}, {"vouch"}},
      {nullptr, {"vouch"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    CoinMatchBundle bundle;
    LocalOverlayState local;
    // The old list must be gone in each row: the command replaces keywords and does not add to
    // them, and without a usable list only "vouch" is left.
    local.chat_vouch_keywords = {"old"};
    EXPECT_TRUE(coin_match_control(bundle, local, control_frame("setVouchKeywords", "p1", c.args, 1)).empty());
    EXPECT_EQ(local.chat_vouch_keywords, c.keywords);
  }
}

}  // namespace
}  // namespace cv::overlay::game::test
