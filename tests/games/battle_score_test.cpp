/*
 * Checks how battle events become a score state. Small builders make the start and score events as
 * JSON, a BattleScoreEngine takes them in order (start, score updates, finish), and the tests
 * compare the returned state, the engine's own maps or the JSON text. The engine keys its battles
 * and hold times by host name and carries win and loss counts from one battle to the next, so the
 * order of calls on one engine matters. The first tests cover the helpers that read numbers, times
 * and user fields from loosely typed JSON.
 */
#include "games/battle_score.h"

#include <gtest/gtest.h>

#include <limits>

#include "common/json_writer.h"

namespace cv {
namespace {

using json::dump;

// The time passed to the engine, in milliseconds. Expected times are worked out from it, so
// 1,060,000 means sixty seconds later.
constexpr std::uint64_t kBattleNow = 1'000'000;
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

// Leaves the nickname key out when none is given, so the reader meets a missing field and not an
// empty one.
Json user(std::string id, std::string unique_id, std::string nickname = "") {
  Json u = {{"userId", id}, {"uniqueId", unique_id}};
  if (!nickname.empty()) u["nickname"] = nickname;
  return u;
}

// A battle of "me" (id 1) against "opp" (id 2) with the given settings.
Json battle_event(Json setting = nullptr, std::vector<Json> users = {user("1", "Me", "Me!"), user("2", "opp", "Opp")}) {
  Json d = {{"_hostUsername", "me"}, {"battleUsers", users}};
  // With the default null the key is left out altogether, which is how a start without any timing
  // is made.
  if (!setting.is_null()) d["battleSetting"] = std::move(setting);
  return d;
}

// One side of a score update, with its members given by id alone. Names seen in the results must
// therefore come from the earlier start event.
Json army(std::string team_id, std::vector<std::string> ids, std::int64_t score) {
  Json users = Json::array();
  for (auto& id : ids) users.push_back({{"userId", id}});
  return {{"teamId", team_id}, {"teamUsers", users}, {"teamTotalScore", score}};
}

// Status 1 leaves the battle running. The final-update test passes 2, which ends it.
Json armies_event(std::vector<Json> armies, std::int64_t status = 1) {
  return {{"_hostUsername", "me"}, {"battleStatus", status}, {"teamArmies", armies}};
}

// Text is read as a number and cut towards zero, so "12.7" gives 12 and "-3.9" gives -3. Values
// out of range stop at the 64-bit limits. Text that is not a number, text with a leading space,
// and arrays give 0, as does a null pointer.
TEST(BattleScore, ToI64) {
  const std::pair<Json, std::int64_t> cases[] = {
      {Json("12.7"), 12},     {Json("-3.9"), -3},     {Json("abc"), 0},        {Json(""), 0},
      {Json("NaN"), 0},       {Json("inf"), kI64Max}, {1e300, kI64Max},         {-1e300, std::numeric_limits<std::int64_t>::min()},
      {true, 1},              {false, 0},             {nullptr, 0},             {Json::array({5}), 0},
      {42, 42},               {Json(" 5"), 0},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(battle_to_i64(&v), want) << v.dump();
  EXPECT_EQ(battle_to_i64(nullptr), 0);
}

// The tuple holds start, end and length in milliseconds. 300 s plus 20 s extra is 320,000, and the
// extra time also moves a given end, from 1,300,000 to 1,320,000. A negative extra shows in the
// length but does not shorten the end. With a duration but no start there is no end, so it stays
// 0.
TEST(BattleScore, Timing) {
  using T = std::tuple<std::int64_t, std::int64_t, std::int64_t>;
  const std::pair<Json, T> cases[] = {
      {{{"startTimeMs", 1'000'000}, {"duration", 300}, {"extraDurationSecond", 20}}, T{1'000'000, 1'320'000, 320'000}},
      {{{"startTimeMs", 1'000'000}, {"endTimeMs", 1'300'000}, {"duration", 300}, {"extraDurationSecond", 20}},
       T{1'000'000, 1'320'000, 320'000}},
      {{{"endTimeMs", "1300000"}, {"extraDurationSecond", -5}}, T{0, 1'300'000, -5'000}},
      {{{"duration", 300}}, T{0, 0, 300'000}},
      {{{"startTimeMs", 5}, {"duration", 1e300}}, T{5, kI64Max, kI64Max}},
      {Json::array(), T{0, 0, 0}},
  };
  for (const auto& [s, want] : cases) EXPECT_EQ(battle_timing(&s), want) << s.dump();
  EXPECT_EQ(battle_timing(nullptr), (T{0, 0, 0}));
}

// Each expected text is id|display id|nickname|avatar. An id of 0, as number or text, is passed
// over for the next id field, and a missing nickname falls back to the display id. For pictures a
// list entry beats the plain url. An object under profilePictureUrl still blocks avatarThumb and
// leaves the avatar empty, while a null avatarThumb lets profilePicture through.
TEST(BattleScore, UserFields) {
  const std::pair<Json, const char*> cases[] = {
      {{{"userId", "0"}, {"user_id", 55}, {"displayId", "d"}, {"nickName", "N"}}, "55|d|N|"},
      {{{"id", 0}, {"userIdStr", "77"}, {"unique_id", "u"}}, "77|u|u|"},
      {{{"avatarThumb", {{"url", "text.png"}, {"urlList", {"list.png"}}}}}, "|||list.png"},
      {{{"avatarThumb", {{"url", Json::array()}, {"url_list", {"l2.png"}}}}}, "|||l2.png"},
      {{{"avatarThumb", nullptr}, {"profilePicture", "pp.png"}}, "|||pp.png"},
      {{{"profilePictureUrl", "direct.png"}, {"avatarThumb", "thumb.png"}}, "|||direct.png"},
      {{{"profilePictureUrl", Json::object()}, {"avatarThumb", "thumb.png"}}, "|||"},
      {{{"avatarThumb", 5}}, "|||"},
      {nullptr, "|||"},
  };
  for (const auto& [u, want] : cases) {
    BattleUser b = battle_user_fields(u);
    EXPECT_EQ(b.id + "|" + b.display_id + "|" + b.nickname + "|" + b.avatar, want) << u.dump();
  }
}

TEST(BattleScore, StartWithoutTimingRunsSixtySeconds) {
  BattleScoreEngine engine;
  auto out = battle_on_link_mic_battle(engine, battle_event(), kBattleNow);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->host, "me");
  const BattleState& s = out->state;
  EXPECT_TRUE(s.in_battle);
  EXPECT_TRUE(s.active);
  EXPECT_EQ(s.start_ms, 1'000'000);
  EXPECT_EQ(s.end_ms, 1'060'000);
  EXPECT_EQ(s.duration_ms, 60'000);
  EXPECT_EQ(s.remaining_ms, 60'000);
  EXPECT_EQ(s.host_user_id, "1");  // "Me" matches "me" ignoring case
  EXPECT_EQ(s.host_nickname, "Me!");
  ASSERT_EQ(s.opponent_team.size(), 1u);
  EXPECT_EQ(s.opponent_nickname, "Opp");
  EXPECT_EQ(s.match_key, "2");
  EXPECT_EQ(s.updated_at, 1'000'000);
  // The hold runs 5,000 ms past the end: 1,060,000 + 5,000.
  EXPECT_EQ(engine.hold_until.at("me"), 1'065'000);
}

// No user is called "me", so there is no host side. The user with id 0 is dropped, and the anchors
// are merged in by id: 3 is added, while 2 takes the nickname "Better" but keeps "other", because
// an empty uniqueId replaces nothing. The anchor's user may sit under "user" or be the entry
// itself.
TEST(BattleScore, UnknownHostMakesEveryoneAnOpponent) {
  BattleScoreEngine engine;
  Json d = battle_event(nullptr, {user("1", "someone"), user("2", "other"), user("0", "zero")});
  d["anchorInfo"] = {{"a", {{"user", {{"userId", "3"}, {"nickname", "Anchor"}}}}},
                     {"b", {{"userId", "2"}, {"uniqueId", ""}, {"nickname", "Better"}}}};
  auto out = battle_on_link_mic_battle(engine, d, kBattleNow);
  const BattleState& s = out->state;
  EXPECT_EQ(s.host_user_id, "");
  EXPECT_TRUE(s.host_team.empty());
  ASSERT_EQ(s.opponent_team.size(), 3u);
  EXPECT_EQ(s.opponent_team[1].nickname, "Better");
  EXPECT_EQ(s.opponent_team[1].display_id, "other");
  EXPECT_EQ(s.opponent_team[2].id, "3");
  EXPECT_EQ(s.match_key, "1|2|3");
}

TEST(BattleScore, ScoreUpdateSortsSidesAndKeepsTeams) {
  BattleScoreEngine engine;
  battle_on_link_mic_battle(engine, battle_event(), kBattleNow);
  // The host's side is found by its member "1", although "9" is listed first and another side
  // comes before it.
  Json d = armies_event({army("t-b", {"2"}, 7), army("t-host", {"9", "1"}, 5), army("t-a", {"3"}, 11)});
  // These times replace the ones set at the start. The update arrives at 1,001,000, so 1,200,000 -
  // 1,001,000 leaves 199,000.
  d["battleSettings"] = {{"startTimeMs", 990'000}, {"endTimeMs", 1'200'000}};
  auto out = battle_on_link_mic_armies(engine, d, kBattleNow + 1'000);
  ASSERT_TRUE(out.has_value());
  const BattleState& s = out->state;
  EXPECT_EQ(s.self_score, 5);
  // The opponent score is the best single side, 11, and not the sum of 7 and 11.
  EXPECT_EQ(s.opponent_score, 11);
  ASSERT_EQ(s.host_team.size(), 2u);
  // The host is moved to the front of its own team, though it was sent second.
  EXPECT_EQ(s.host_team[0].id, "1");
  EXPECT_EQ(s.host_team[0].nickname, "Me!");
  EXPECT_EQ(s.host_team[1].id, "9");
  ASSERT_EQ(s.opponent_team.size(), 2u);
  EXPECT_EQ(s.opponent_team[0].id, "3");  // sides by key: t-a before t-b
  EXPECT_EQ(s.opponent_team[1].nickname, "Opp");
  EXPECT_EQ(s.match_key, "2|3");
  EXPECT_EQ(s.start_ms, 990'000);
  EXPECT_EQ(s.end_ms, 1'200'000);
  EXPECT_EQ(s.remaining_ms, 199'000);
  EXPECT_EQ(engine.hold_until.at("me"), 1'205'000);
  // The teams list keeps the order in which the sides were sent, unlike opponent_team, which is
  // sorted by key.
  EXPECT_EQ(dump(battle_state_json(s)["teams"]),
            R"([{"teamIndex":0,"totalScore":7,"members":[]},{"teamIndex":1,"totalScore":5,"members":[]},)"
            R"({"teamIndex":2,"totalScore":11,"members":[]}])");
}

TEST(BattleScore, SidesFromAnchorsAndGroups) {
  BattleScoreEngine engine;
  battle_on_link_mic_battle(engine, battle_event(), kBattleNow);

  // The side names its member through an anchor id. Battle items are keyed by user id: item "1"
  // does not override the 4 already known for the host, item "2" adds the other side, and the item
  // under an empty key is skipped, which leaves two sides.
  Json anchors = {{"_hostUsername", "me"},
                  {"teamArmies", {{{"userArmies", {{"anchorIdStr", "1"}}}, {"totalScore", 4}}}},
                  {"battleItems", {{"1", {{"hostScore", 99}}}, {"2", {{"hostScore", 6}}}, {"", {{"hostScore", 1}}}}}};
  auto out = battle_on_link_mic_armies(engine, anchors, kBattleNow);
  EXPECT_EQ(out->state.self_score, 4);
  EXPECT_EQ(out->state.opponent_score, 6);
  EXPECT_EQ(out->state.teams.size(), 2u);

  // Groups carry their score in points, which may be text. The group with no users belongs to
  // nobody, so its 50 points are dropped and the opponent keeps 8.
  Json groups = {{"_hostUsername", "me"},
                 {"battleItems", Json::array({{{"battleGroups",
                                                 {{{"users", {{{"userId", "2"}}}}, {"points", "8"}},
                                                  {{"users", Json::array()}, {"points", 50}},
                                                  {{"users", {{{"userId", "1"}}}}, {"points", 3}}}}}})}};
  out = battle_on_link_mic_armies(engine, groups, kBattleNow);
  EXPECT_EQ(out->state.self_score, 3);
  EXPECT_EQ(out->state.opponent_score, 8);
  EXPECT_EQ(out->state.teams.size(), 2u);

  // Nothing to score: no output unless the battle is over.
  EXPECT_FALSE(battle_on_link_mic_armies(engine, armies_event({}), kBattleNow).has_value());
  // The ignored update must not have closed the battle either.
  EXPECT_TRUE(engine.battles.at("me").in_battle);
}

TEST(BattleScore, FinalUpdateWithoutScoresKeepsTheLastOnes) {
  BattleScoreEngine engine;
  battle_on_link_mic_battle(engine, battle_event(), kBattleNow);
  battle_on_link_mic_armies(engine, armies_event({army("a", {"1"}, 3), army("b", {"2"}, 5)}), kBattleNow);
  // Both scores are 0 in the closing update. Taken literally they would turn 3 to 5 into a draw,
  // so the earlier scores stay and the result is a loss.
  auto out = battle_on_link_mic_armies(engine, armies_event({army("a", {"1"}, 0), army("b", {"2"}, 0)}, 2), kBattleNow + 5);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->state.self_score, 3);
  EXPECT_EQ(out->state.opponent_score, 5);
  EXPECT_EQ(out->state.result, "loss");
  EXPECT_EQ(out->state.losses, 1);
  EXPECT_FALSE(out->state.in_battle);
  EXPECT_TRUE(out->state.ended);
  EXPECT_EQ(out->state.remaining_ms, 0);
  EXPECT_FALSE(engine.hold_until.count("me"));
  // A finished battle ignores further updates.
  EXPECT_FALSE(battle_on_link_mic_armies(engine, armies_event({army("a", {"1"}, 9)}), kBattleNow).has_value());
  // The result is already recorded, so a finish event arriving afterwards must not count it again.
  EXPECT_FALSE(battle_on_punish_finish(engine, {{"_hostUsername", "me"}}, kBattleNow).has_value());
}

TEST(BattleScore, ResultsCountAgainstTheSameLineUp) {
  BattleScoreEngine engine;
  // Plays one battle through start, score and finish. The first user must have id "1", because the
  // host's army is built with that id, and a second user must be present. The fresh start is
  // needed each time, since a finished battle ignores score updates.
  auto play = [&](std::vector<Json> users, std::int64_t self, std::int64_t opp) {
    battle_on_link_mic_battle(engine, battle_event(nullptr, users), kBattleNow);
    std::vector<Json> armies = {army("a", {"1"}, self), army("b", {users[1]["userId"]}, opp)};
    battle_on_link_mic_armies(engine, armies_event(armies), kBattleNow);
    return battle_on_punish_finish(engine, {{"_hostUsername", "me"}}, kBattleNow + 1);
  };
  std::vector<Json> lineup = {user("1", "me"), user("2", "opp")};
  auto first = play(lineup, 10, 2);
  EXPECT_EQ(first->state.result, "win");
  EXPECT_EQ(first->state.wins, 1);
  auto second = play(lineup, 1, 2);
  EXPECT_EQ(second->state.wins, 1);
  EXPECT_EQ(second->state.losses, 1);
  // A draw leaves both counts as they were, at one win and one loss.
  auto draw = play(lineup, 4, 4);
  EXPECT_EQ(draw->state.result, "draw");
  EXPECT_EQ(draw->state.wins, 1);
  EXPECT_EQ(draw->state.losses, 1);
  // A new line-up starts from zero; the restart shows the counts of its own key.
  auto other = play({user("1", "me"), user("5", "new")}, 9, 1);
  EXPECT_EQ(other->state.match_key, "5");
  EXPECT_EQ(other->state.wins, 1);
  EXPECT_EQ(other->state.losses, 0);
}

// The battle is kept under an empty host name. Recording still ends it, as a draw at 0 to 0, but
// there is no host to send it for, so nothing is returned. An unknown host gives nothing as well.
TEST(BattleScore, ResultWithoutHostNameIsNotBroadcast) {
  BattleScoreEngine engine;
  Json d = battle_event();
  d.erase("_hostUsername");
  battle_on_link_mic_battle(engine, d, kBattleNow);
  EXPECT_FALSE(record_battle_result(engine, "", kBattleNow + 10).has_value());
  const BattleState& s = engine.battles.at("");
  EXPECT_FALSE(s.in_battle);
  EXPECT_EQ(s.result, "draw");
  EXPECT_FALSE(record_battle_result(engine, "nobody", kBattleNow).has_value());
}

// A hold time in the past is raised to now. A now beyond the signed range is brought down to the
// largest signed value instead of turning negative.
TEST(BattleScore, HoldNeverBeforeNow) {
  BattleScoreEngine engine;
  hold_battle_until(engine, "h", 100, kBattleNow);
  EXPECT_EQ(engine.hold_until.at("h"), 1'000'000);
  hold_battle_until(engine, "h", kI64Max, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(engine.hold_until.at("h"), kI64Max);
}

TEST(BattleScore, StateJsonAndUpdateEmit) {
  BattleScoreEngine engine;
  auto out = battle_on_link_mic_battle(engine, battle_event(), kBattleNow);
  GameEmit emit = battle_update_emit(*out);
  EXPECT_FALSE(emit.preset_token.has_value());
  EXPECT_EQ(emit.event, "battleUpdate");
  // Comparing the whole text also fixes the order of the keys.
  EXPECT_EQ(dump(emit.payload),
            R"({"isInBattle":true,"hostUsername":"me","hostUserId":"1","battleStartMs":1000000,"battleEndMs":1060000,)"
            R"("battleDurationMs":60000,"battleRemainingMs":60000,"selfScore":0,"opponentScore":0,"teams":[],)"
            R"("result":null,"endedAt":0,"battleActive":true,"battleEnded":false,)"
            R"("hostTeam":[{"userId":"1","uniqueId":"Me","nickname":"Me!","avatar":""}],)"
            R"("opponentTeam":[{"userId":"2","uniqueId":"opp","nickname":"Opp","avatar":""}],)"
            R"("hostNickname":"Me!","hostAvatar":"","opponentNickname":"Opp","opponentAvatar":"","wins":0,"losses":0,)"
            R"("matchKey":"2","updatedAt":1000000})");
  // An unset host name is written as null, not as empty text.
  EXPECT_EQ(dump(battle_state_json(BattleState{})).substr(0, 50), R"({"isInBattle":false,"hostUsername":null,"hostUserI)");
}

// Users are gathered from teamArmies first and battleItems second, in order of first sight. For id
// 1 the nickname "First" stays, and the later record only fills the missing avatar. A user without
// a nickname gets the unique id, and id "0" is kept here.
TEST(BattleScore, ParseArmiesKeepsFirstRecordsAndFillsGaps) {
  Json d = {{"teamArmies", {{{"teamUsers", {{{"userIdStr", "0"}, {"nickname", "Zero"}},
                                           {{"userId", "1"}, {"nickname", "First"}},
                                           {{"userId", "1"}, {"nickname", "Again"}}}}}}},
            {"battleItems", {{"x", {{"userArmy", {{{"userId", "1"}, {"nickname", "Later"}, {"avatarThumb", "a.png"}},
                                                  {{"userId", "4"}, {"uniqueId", "four"}}}}}}}}};
  auto users = parse_battle_armies(d);
  ASSERT_EQ(users.size(), 3u);
  EXPECT_EQ(users.at_index(0).first, "0");
  EXPECT_EQ(users.find("1")->nickname, "First");
  EXPECT_EQ(users.find("1")->avatar, "a.png");
  EXPECT_EQ(users.find("4")->nickname, "four");
}

}  // namespace
}  // namespace cv
