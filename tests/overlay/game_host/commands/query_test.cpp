// game_query: one answer per query, with the row shapes the host reads, and
// null for whatever is unknown.
#include "overlay/game_host/commands/query.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../host_fixture.h"
#include "../../../games/sr_preset_access.h"

namespace cv::overlay::game::test {

using namespace cv::sr_test;
namespace {

// A state with one record of each game, and presence on three presets.
class QueryTest : public ::testing::Test {
 protected:
  // Seeds host_'s state before each test. Most games get a record that a listActive query must
  // return next to one it must leave out, so a handler that skips its filter adds a row and fails
  // the comparison. Fields not set here keep their defaults, which the expected rows spell out as
  // well.
  QueryTest() {
    auto& state = host_.state();
    {
      auto& sr = state.spin_royale;
      SrMatch& m = slot(sr, "sr1", &SrPreset::match);
      m.settings = Json::parse(R"({"minBid":5})");
      m.time_left = 30;
      m.participant_count = 2;
      m.is_active = true;
      slot(sr, "sr2", &SrPreset::match).is_active = false;
      // The rows are expected back in this stored order, h2 before h1. The NaN coins of h1 must
      // come out as null, as JSON has no way to write NaN.
      slot(sr, "sr1", &SrPreset::history) = {SrHistoryEntry{"h2", 20, "spin", 2, 3, 1.5, Json::object()},
                            SrHistoryEntry{"h1", 10, "reset", 1, 1, std::nan(""), Json::object()}};
    }
    {
      auto& coin = state.coin_match;
      CoinMatchState& live = coin.matches["cm1"];
      live.type = "COIN_MATCH";
      live.running = true;
      live.phase = CoinMatchPhase::Active;
      live.time_left = 40;
      // An ended match that is still running stays on the active list: cm2 is expected with
      // showingWinners true, phase "ended" and the default timeLeft of 0.
      CoinMatchState& done = coin.matches["cm2"];
      done.type = "COIN_MATCH";
      done.running = true;
      done.paused = true;
      done.phase = CoinMatchPhase::Ended;
      done.winner = "u1";
      // Running is not enough to be listed as a coin match. The type has to match too, so cm3
      // appears in no expected row.
      coin.matches["cm3"].running = true;  // another board type
      coin.matches["cm3"].type = "OTHER";
    }
    {
      auto& dd = state.disc_drop;
      DiscDropMatch& m = dd.matches["dd1"];
      m.is_active = true;
      // Only the join clock is set; time_left stays 0. The getState row shows both, timeLeft 0 and
      // joinTimeLeft 20, while the listActive row puts the join clock under timeLeft and so shows
      // 20.
      m.join_time_left = 20;
      m.entries = {{"u1", 2}};
      m.slot_layout = {SlotKind::Safe, SlotKind::Eliminated};
      m.ball_assignments = {{"u1", 1}};
      m.participant_count = 1;
      m.started_at = 99;
      dd.matches["dd2"].is_active = false;
    }
    {
      auto& tk = state.throne_king;
      ThroneKingState& m = tk.matches["tk1"];
      m.match_active = true;
      m.phase = ThroneKingPhase::Active;
      m.time_left = 50;
      m.king = Json::parse(R"({"userId":"k"})");
      m.has_received_first_claim = true;
      tk.matches["tk2"].match_active = false;
    }
    {
      auto& guess = state.guess_the_number;
      GuessRound& chat = guess.rounds["g1"];
      chat.active = true;
      // The active list cuts the target to a whole number, 7.9 to 7, while getState returns the
      // settings untouched. With no guessMode in the settings, the list row says "chat".
      chat.settings = Json::parse(R"({"targetNumber":7.9})");
      GuessRound& gift = guess.rounds["g2"];
      gift.active = true;
      gift.paused = true;
      // A target given as text is not converted: the list row shows 0 for "12", although getState
      // still carries the string in its settings.
      gift.settings = Json::parse(R"({"guessMode":"gift","targetNumber":"12"})");
      // The paused round g2 reports this as pauseRemainingMs. The expected state of g1, which is
      // neither paused nor given a value, has no such member at all, not even null.
      gift.pause_remaining_ms = 4000;
      gift.started_at = 5;
    }
    {
      auto& battle = state.battle_score;
      battle.battles["host1"].in_battle = true;
      battle.battles["host1"].self_score = 12;
    }
    {
      // The total is 3 + 1 + 0 = 4. A preset whose count has dropped to 0 keeps its entry in the
      // map but must not be listed as connected, so p3 is absent from listConnected.
      auto& counts = state.overlay_counts;
      counts["p1"] = 3;
      counts["p2"] = 1;
      counts["p3"] = 0;
    }
  }

  // The data of the one answer to the query.
  Json query(std::string engine, std::string method, std::optional<std::string> token = std::nullopt,
             Json args = Json()) {
    // Each query takes a new id, the first being 41, and the answer has to carry the same one. An
    // answer with a fixed or stale id would therefore fail from the second query on, if not at the
    // first.
    const std::uint64_t id = ++last_id_;
    cmd::GameQuery q{id, std::move(engine), std::move(method), std::move(token), std::move(args)};
    host_.run(handle_game_query(host_.state(), std::move(q)));
    auto messages = host_.host_messages();
    EXPECT_EQ(messages.size(), 1u);
    // EXPECT_EQ records a failure but does not stop the function, so this return keeps messages[0]
    // from being read when there is none. The returned string is neither null nor equal to an
    // expected row, so the caller's own check fails too.
    if (messages.size() != 1) return Json("no single answer");
    auto* answer = std::get_if<report::GameQueryResult>(&messages[0]);
    EXPECT_TRUE(answer);
    if (!answer) return Json("not an answer");
    EXPECT_EQ(answer->id, id);
    return answer->data;
  }

  HostFixture host_;
  std::uint64_t last_id_ = 40;
};

TEST_F(QueryTest, RowsOfEveryEngine) {
  struct Case {
    const char* engine;
    const char* method;
    std::optional<std::string> token;
    const char* expected;
  };
  // Each row names a query and the full JSON it must give. The whole value is compared, so an
  // extra or missing member fails just like a wrong one. An unknown preset's history is an empty
  // list, unlike an unknown preset's state, which is null.
  const std::vector<Case> cases = {
      {"spinRoyale", "listHistory", "sr1",
       R"([{"id":"h2","at":20,"reason":"spin","players":2,"entries":3,"coins":1.5},)"
       R"({"id":"h1","at":10,"reason":"reset","players":1,"entries":1,"coins":null}])"},
      {"spinRoyale", "listHistory", "nobody", "[]"},
      {"spinRoyale", "getState", "sr1",
       R"({"presetToken":"sr1","settings":{"minBid":5},"isActive":true,"isPaused":false,"timeLeft":30,)"
       R"("participantCount":2})"},
      {"spinRoyale", "listActive", std::nullopt,
       R"([{"presetToken":"sr1","isPaused":false,"timeLeft":30,"participantCount":2}])"},
      {"coinMatch", "listActive", std::nullopt,
       R"([{"presetToken":"cm1","isPaused":false,"matchActive":true,"showingWinners":false,"phase":"active",)"
       R"("timeLeft":40},{"presetToken":"cm2","isPaused":true,"matchActive":true,"showingWinners":true,)"
       R"("phase":"ended","timeLeft":0}])"},
      {"discDrop", "getState", "dd1",
       R"({"presetToken":"dd1","settings":{},"isActive":true,"isPaused":false,"phase":"JOIN","round":0,)"
       R"("timeLeft":0,"joinTimeLeft":20,"entries":[["u1",2]],"eliminatedThisRound":[],)"
       R"("slotLayout":["SAFE","ELIMINATED"],"ballAssignments":[["u1",1]],"buybackEndsAt":null,)"
       R"("participantCount":1,"startedAt":99,"peakRosterSize":0})"},
      {"discDrop", "listActive", std::nullopt,
       R"([{"presetToken":"dd1","isPaused":false,"timeLeft":20,"participantCount":1}])"},
      {"throneKing", "getState", "tk1",
       R"({"presetToken":"tk1","settings":{},"isActive":true,"isPaused":false,"phase":"active","timeLeft":50,)"
       R"("currentKing":{"userId":"k"},"snipeDelayUsed":false,"startedAt":0,"endedAt":0,)"
       R"("hasReceivedFirstClaim":true})"},
      {"throneKing", "listActive", std::nullopt,
       R"([{"presetToken":"tk1","isPaused":false,"matchActive":true,"phase":"active","timeLeft":50,)"
       R"("hasReceivedFirstClaim":true}])"},
      {"guessTheNumber", "getState", "g2",
       R"({"presetToken":"g2","settings":{"guessMode":"gift","targetNumber":"12"},"isActive":true,)"
       R"("isPaused":true,"startedAt":5,"endedAt":0,"currentLeader":null,"winner":null,"endReason":null,)"
       R"("pauseRemainingMs":4000})"},
      {"guessTheNumber", "getState", "g1",
       R"({"presetToken":"g1","settings":{"targetNumber":7.9},"isActive":true,"isPaused":false,"startedAt":0,)"
       R"("endedAt":0,"currentLeader":null,"winner":null,"endReason":null})"},
      {"guessTheNumber", "listActive", std::nullopt,
       R"([{"presetToken":"g1","isPaused":false,"matchActive":true,"targetNumber":7,"guessMode":"chat"},)"
       R"({"presetToken":"g2","isPaused":true,"matchActive":true,"targetNumber":0,"guessMode":"gift"}])"},
      {"overlayServer", "counts", std::nullopt, R"({"activeOverlayCount":4,"dashboardPreviewCount":0})"},
      {"overlayServer", "listConnected", std::nullopt, R"(["p1","p2"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.engine) + "/" + c.method);
    EXPECT_EQ(query(c.engine, c.method, c.token), Json::parse(c.expected));
  }
}

TEST_F(QueryTest, UnknownEnginesMethodsAndRecordsAnswerNull) {
  struct Case {
    const char* engine;
    const char* method;
    std::optional<std::string> token;
  };
  // The engine and method must match as a pair and in exact case. Coin Match answers getMatchState
  // but not getState, Spin Royale the other way round, and "ThroneKing" finds nothing although tk1
  // exists. Since query() demands one message, null here means an answer was sent, not that the
  // query was dropped.
  const std::vector<Case> cases = {
      {"spinRoyale", "getMatchState", "sr1"},   // the Coin Match method name
      {"spinRoyale", "getState", "nobody"},
      {"coinMatch", "getMatchState", "nobody"}, {"coinMatch", "getState", "cm1"},
      {"discDrop", "getState", "nobody"},       {"throneKing", "getState", std::nullopt},
      {"guessTheNumber", "getState", "nobody"}, {"overlayServer", "getActiveBoard", std::nullopt},
      {"overlayServer", "nothing", std::nullopt}, {"ThroneKing", "getState", "tk1"},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.engine) + "/" + c.method);
    EXPECT_TRUE(query(c.engine, c.method, c.token).is_null());
  }
}

TEST_F(QueryTest, CoinMatchStateAndBattleScoreAlwaysAnObject) {
  Json coin = query("coinMatch", "getMatchState", "cm1");
  ASSERT_TRUE(coin.is_object());
  // The answer must equal what the shared serializer gives for the same record, so the two cannot
  // drift apart. value() throws if the serializer finds no cm1, which fails the test.
  EXPECT_EQ(coin, coin_match_state_json(host_.state().coin_match, "cm1").value());

  Json fought = query("battleScore", "getState", "host1");
  EXPECT_EQ(fought["isInBattle"], true);
  EXPECT_EQ(fought["selfScore"], 12);
  // A host that never fought and a query with no token both get the serialized default BattleState
  // instead of null, so the reader can use its members without a null check.
  for (auto token : {std::optional<std::string>("never-fought"), std::optional<std::string>()}) {
    Json empty = query("battleScore", "getState", token);
    EXPECT_EQ(empty, battle_state_json(BattleState{}));
    EXPECT_EQ(empty["isInBattle"], false);
  }
  // Answering must not create the record it failed to find. A lookup through the map's operator[]
  // would insert an empty battle for each unknown token.
  EXPECT_TRUE(host_.state().battle_score.battles.count("never-fought") == 0);
}

TEST_F(QueryTest, PresenceCountsAddUpInThirtyTwoBits) {
  // The sum wraps modulo 2^32: 4294967295 + 3 + 1 + 0 = 4294967299, and subtracting 4294967296
  // leaves 3. A total kept in 64 bits would fail here. The listing goes by each preset's own
  // count, so p4 is still connected.
  host_.state().overlay_counts["p4"] = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(query("overlayServer", "counts")["activeOverlayCount"], 3);
  EXPECT_EQ(query("overlayServer", "listConnected"), Json::parse(R"(["p1","p2","p4"])"));
}

}  // namespace
}  // namespace cv::overlay::game::test
