// Battle Score from the live battle events through the host: the streamer
// found in any letter case, a final zero score keeping the last scores, and
// the bound on streamers with a record.
#include "overlay/game_host/live/battle_feed.h"

#include <gtest/gtest.h>

#include "../host_fixture.h"
#include "overlay/game_host/live/live_intake.h"

namespace cv::overlay::game::test {
namespace {

// Drives battle_feed with hand-built battle events and checks the state it returns, then sends
// such events through handle_live_event to see what the pages receive. battle_start and armies
// describe the same two users, h1 and o1, so scores from the second can be matched to a battle
// opened by the first. The engine keeps its records between calls, so the order of calls within a
// test matters.
Json battle_start(const std::string& host) {
  Json e = Json::parse(R"({"battleUsers":[
      {"userId":"h1","displayId":"streamer","nickName":"Host"},
      {"userId":"o1","displayId":"rival","nickName":"Rival"}]})");
  e["_hostUsername"] = host;
  return e;
}

// The self score goes to the team of h1 and the other to the team of o1. The tests pass status 1
// while a battle runs and 2 to end it.
Json armies(std::int64_t status, std::int64_t self, std::int64_t other) {
  Json e = Json::object();
  e["_hostUsername"] = "Streamer";
  e["battleStatus"] = status;
  e["teamArmies"] = Json::array({Json{{"teamId", "1"}, {"teamUsers", Json::array({Json{{"userId", "h1"}}})},
                                      {"teamTotalScore", self}},
                                 Json{{"teamId", "2"}, {"teamUsers", Json::array({Json{{"userId", "o1"}}})},
                                      {"teamTotalScore", other}}});
  return e;
}

TEST(BattleFeed, FollowsABattleToItsEnd) {
  BattleScoreEngine engine;
  BattleOutput start = battle_feed(engine, "linkMicBattle", battle_start("Streamer"), kT0);
  // The output is empty when an event changes nothing, so it must be checked before it is
  // dereferenced.
  ASSERT_TRUE(start);
  // The output keeps the spelling of _hostUsername, although the matching displayId is "streamer".
  EXPECT_EQ(start->host, "Streamer");
  EXPECT_EQ(start->state.host_user_id, "h1") << "the host's name matched in another case";
  EXPECT_EQ(start->state.host_nickname, "Host");
  EXPECT_EQ(start->state.opponent_nickname, "Rival");
  // The payload carries no duration, so this span of 60,000 ms comes from the feed itself.
  EXPECT_EQ(start->state.end_ms - start->state.start_ms, 60'000);

  BattleOutput scores = battle_feed(engine, "linkMicArmies", armies(1, 12, 7), kT0 + 1'000);
  ASSERT_TRUE(scores);
  EXPECT_EQ(scores->state.self_score, 12);
  EXPECT_EQ(scores->state.opponent_score, 7);

  // Taken literally, 0 to 0 would have no winner; the "win" below comes from the kept 12 to 7.
  BattleOutput ended = battle_feed(engine, "linkMicArmies", armies(2, 0, 0), kT0 + 2'000);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->state.self_score, 12) << "a final zero keeps the scores shown";
  EXPECT_EQ(ended->state.opponent_score, 7);
  EXPECT_FALSE(ended->state.in_battle);
  EXPECT_EQ(ended->state.result, "win");

  Json finish = Json::parse(R"({"_hostUsername":"Streamer"})");
  EXPECT_FALSE(battle_feed(engine, "linkMicBattlePunishFinish", finish, kT0 + 3'000)) << "already over";
  // A late score with status 1 does not reopen the ended battle.
  EXPECT_FALSE(battle_feed(engine, "linkMicArmies", armies(1, 1, 1), kT0 + 3'000));
  EXPECT_FALSE(battle_feed(engine, "linkMicBattleX", finish, kT0 + 3'000));
}

TEST(BattleFeed, MadeUpStreamersStayBounded) {
  BattleScoreEngine engine;
  // Each start is 1 ms newer than the one before, so with the oldest going first the twenty extra
  // starts push out host0 to host19.
  for (std::size_t i = 0; i < kMaxBattleHosts + 20; ++i) {
    battle_feed(engine, "linkMicBattle", battle_start("host" + std::to_string(i)), kT0 + i);
  }
  EXPECT_EQ(engine.battles.size(), kMaxBattleHosts);
  // These maps may hold fewer entries than battles does, but each needs the bound, or it could
  // grow while battles stays at its limit.
  EXPECT_LE(engine.hold_until.size(), kMaxBattleHosts);
  EXPECT_LE(engine.match_records.size(), kMaxBattleHosts);
  EXPECT_TRUE(engine.battles.contains("host" + std::to_string(kMaxBattleHosts + 19)));
  EXPECT_FALSE(engine.battles.contains("host0")) << "the least recently updated went first";
}

TEST(BattleFeed, EveryPageGetsTheUpdates) {
  HostFixture host(kT0);
  host.run(handle_live_event(host.state(), LiveEvent{"linkMicBattle", battle_start("Streamer")}));
  host.run(handle_live_event(host.state(), LiveEvent{"linkMicArmies", armies(1, 3, 4)}));
  // No battle was opened for "nobody", so this event adds no emit and the count below stays at
  // two.
  host.run(handle_live_event(host.state(), LiveEvent{"linkMicBattlePunishFinish", Json{{"_hostUsername", "nobody"}}}));
  std::vector<PageEmit> emits = host.pages().take();
  ASSERT_EQ(emits.size(), 2u);
  for (const PageEmit& e : emits) {
    EXPECT_EQ(e.target, "all");
    EXPECT_EQ(e.event, "battleUpdate");
  }
  EXPECT_EQ(emits[0].payload["isInBattle"], true);
  EXPECT_EQ(emits[1].payload["selfScore"], 3);
  EXPECT_EQ(emits[1].payload["opponentScore"], 4);
  EXPECT_TRUE(host.state().battle_score.battles.contains("Streamer"));
}

}  // namespace
}  // namespace cv::overlay::game::test
