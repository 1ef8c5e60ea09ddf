/*
 * Calls the throne king functions on a map of matches and checks both what they return and what
 * they leave in the map. Most tests start from one running match under "tok". The functions change
 * it in place and return outputs, which throne_king_output_emits turns into events with payloads
 * that can be compared as text. Times are passed in as plain numbers, so the results don't depend
 * on a clock.
 */
#include "games/throne_king.h"

#include <gtest/gtest.h>

#include <limits>

#include "common/json_writer.h"

namespace cv {
namespace {

using json::dump;

// time_left is 42 while the duration is 60, so expected text shows which of the two was used. The
// coins are a double and therefore print as 5.0.
ThroneKingMatches one_active_match() {
  ThroneKingMatches matches;
  ThroneKingState& m = matches["tok"];
  m.settings = {{"duration", 60}};
  m.king = {{"userId", "u1"}, {"username", "alice"}, {"coins", 5.0}};
  m.time_left = 42;
  m.match_active = true;
  m.phase = ThroneKingPhase::Active;
  m.end_at = 9'000;
  return matches;
}

// Event, target ("host" or the token) and payload of each emit, one per line.
std::string describe(const GameEmits& emits) {
  std::string out;
  for (const GameEmit& e : emits) {
    // An emit without a preset token is meant for the host and prints as "host".
    out += e.preset_token.value_or("host") + " " + e.event + " " + dump(e.payload) + "\n";
  }
  return out;
}

// Pause needs a running match that isn't paused, and resume one that is. A call that changes
// nothing returns no outputs, so no event is sent for it.
TEST(ThroneKing, PauseAndResumeOnlyChangeARunningMatch) {
  auto matches = one_active_match();
  EXPECT_TRUE(resume_throne_king(matches, "tok").empty());
  ASSERT_EQ(pause_throne_king(matches, "tok").size(), 1u);
  EXPECT_TRUE(matches["tok"].paused);
  EXPECT_TRUE(pause_throne_king(matches, "tok").empty());
  auto resumed = resume_throne_king(matches, "tok");
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<throne_king::Resumed>(resumed[0]));
  EXPECT_FALSE(matches["tok"].paused);

  // The match is no longer paused at this point, so only the cleared match_active can make the
  // next pause return nothing.
  matches["tok"].match_active = false;
  EXPECT_TRUE(pause_throne_king(matches, "tok").empty());
  EXPECT_TRUE(pause_throne_king(matches, "other").empty());
  EXPECT_TRUE(resume_throne_king(matches, "other").empty());
}

// The order of the emits is part of the check: the ended state, the winner, the host's notice,
// then the page's stop command. timeLeft stays at 42 instead of dropping to 0.
TEST(ThroneKing, EndMatchFinishesOnceAndTellsThePageToStop) {
  auto matches = one_active_match();
  auto out = end_throne_king_match(matches, "tok", 5'000);
  EXPECT_EQ(describe(throne_king_output_emits(out)),
            "tok overlay:sync {\"presetToken\":\"tok\",\"timeLeft\":42,\"phase\":\"ended\","
            "\"currentKing\":{\"userId\":\"u1\",\"username\":\"alice\",\"coins\":5.0},\"serverTime\":5000,"
            "\"isPaused\":false,\"matchResult\":{\"winner\":{\"userId\":\"u1\",\"username\":\"alice\",\"coins\":5.0}}}\n"
            "tok overlay:winnerAnnouncement {\"presetToken\":\"tok\",\"winner\":{\"userId\":\"u1\",\"username\":"
            "\"alice\",\"coins\":5.0},\"timestamp\":5000}\n"
            "host match-ended {\"presetToken\":\"tok\"}\n"
            "tok overlay:control {\"command\":\"end\"}\n");
  const ThroneKingState& m = matches["tok"];
  EXPECT_EQ(m.phase, ThroneKingPhase::Ended);
  EXPECT_FALSE(m.match_active);
  EXPECT_FALSE(m.end_at.has_value());

  // The match has already ended, so neither way of ending it may announce the winner a second
  // time.
  EXPECT_TRUE(end_throne_king_match(matches, "tok", 6'000).empty());
  EXPECT_TRUE(finish_throne_king_match(matches, "tok", 6'000).empty());
  EXPECT_TRUE(end_throne_king_match(matches, "none", 6'000).empty());
}

TEST(ThroneKing, FinishWithoutKingAnnouncesNullWinner) {
  auto matches = one_active_match();
  // Assigning nullptr makes the king a JSON null.
  matches["tok"].king = nullptr;
  auto out = finish_throne_king_match(matches, "tok", 7);
  ASSERT_EQ(out.size(), 2u);
  const auto& ended = std::get<throne_king::Ended>(out[1]);
  EXPECT_TRUE(ended.winner.is_null());
  // The result is still there without a king: its winner is null, not left out, so a reader finds
  // the same key either way.
  EXPECT_EQ(dump(*std::get<throne_king::State>(out[0]).result), "{\"winner\":null}");
}

// A running match has no matchResult key at all, and serverTime is the time passed in, 77. An
// unknown token gives no output.
TEST(ThroneKing, StateOutputCarriesClockAndResult) {
  auto matches = one_active_match();
  EXPECT_TRUE(throne_king_state_output(matches, "none", 1).empty());
  auto plain = throne_king_output_emits(throne_king_state_output(matches, "tok", 77));
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_FALSE(plain[0].payload.contains("matchResult"));
  EXPECT_EQ(plain[0].payload["serverTime"], 77);
}

// The sign picks the command and the seconds are the magnitude, so -20 becomes removeTime 20, and
// 0 counts as adding. The smallest int64 has no positive counterpart, so its magnitude stops at
// 9223372036854775807.
TEST(ThroneKing, TimerAdjustCommands) {
  const std::tuple<std::int64_t, const char*> cases[] = {
      {-20, "{\"command\":\"removeTime\",\"seconds\":20}"},
      {0, "{\"command\":\"addTime\",\"seconds\":0}"},
      {15, "{\"command\":\"addTime\",\"seconds\":15}"},
      {std::numeric_limits<std::int64_t>::min(), "{\"command\":\"removeTime\",\"seconds\":9223372036854775807}"},
  };
  for (auto [n, payload] : cases) {
    auto emits = throne_king_output_emits(throne_king_timer_adjust_output("tok", n));
    ASSERT_EQ(emits.size(), 1u);
    EXPECT_EQ(emits[0].event, "overlay:control");
    EXPECT_EQ(dump(emits[0].payload), payload) << n;
  }
}

// A null userId gives way to uniqueId, and a missing username to nickname. Coins may be a number,
// numeric text or a bool: "12" gives 12.0 and true gives 1.0, while "abc" and an object give 0.0.
// "inf" becomes infinity, which JSON can't express, so it prints as null. A null avatar is left
// out.
TEST(ThroneKing, KingFromClaim) {
  const std::pair<std::string_view, std::string_view> claim_keys{"coins", "totalCoins"};
  const std::tuple<Json, const char*> cases[] = {
      {{{"userId", nullptr}, {"uniqueId", "uq"}, {"nickname", "Nick"}, {"coins", "12"}},
       R"({"userId":"uq","username":"Nick","coins":12.0})"},
      {{{"userId", 77}, {"username", "al"}}, R"({"userId":"77","username":"al","coins":0.0})"},
      {{{"coins", nullptr}, {"totalCoins", 3}, {"avatar", "a.png"}},
       R"({"userId":"","username":"","coins":3.0,"avatar":"a.png"})"},
      {{{"coins", "inf"}, {"avatar", nullptr}}, R"({"userId":"","username":"","coins":null})"},
      {{{"coins", "abc"}}, R"({"userId":"","username":"","coins":0.0})"},
      {{{"coins", true}}, R"({"userId":"","username":"","coins":1.0})"},
      {{{"coins", 1e300}}, R"({"userId":"","username":"","coins":1e300})"},
      {{{"coins", Json::object()}}, R"({"userId":"","username":"","coins":0.0})"},
  };
  for (const auto& [claim, want] : cases) EXPECT_EQ(dump(king_from_claim(claim, claim_keys)), want) << claim.dump();
  // The instant win reads "totalCoins" first.
  Json both = {{"coins", 1}, {"totalCoins", 2}};
  // The first key of the pair wins when both are present, so the same claim gives 2.0 here and 1.0
  // with the keys swapped.
  EXPECT_EQ(king_from_claim(both, {"totalCoins", "coins"})["coins"], 2.0);
  EXPECT_EQ(king_from_claim(both, claim_keys)["coins"], 1.0);
}

TEST(ThroneKing, SettingsMergeSnapshotAndStateRows) {
  auto matches = one_active_match();
  // Merging overwrites 60 with 90 and adds snipe. The array in the next call isn't an object and
  // changes nothing, and the unknown token must not create a match.
  merge_throne_king_settings(matches, "tok", {{"duration", 90}, {"snipe", true}});
  merge_throne_king_settings(matches, "tok", Json::array({1}));
  merge_throne_king_settings(matches, "none", {{"x", 1}});
  auto snap = throne_king_settings_snapshot(matches, "tok");
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(dump(snap->first), R"({"duration":90,"snipe":true})");
  EXPECT_TRUE(snap->second);
  EXPECT_FALSE(throne_king_settings_snapshot(matches, "none").has_value());

  // Indexing adds a match with default values. It must give no row, so one row is expected from
  // two matches.
  matches["idle"];
  matches["tok"].has_received_first_claim = true;
  auto rows = throne_king_state_json(matches);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(dump(rows[0]),
            R"({"presetToken":"tok","isPaused":false,"matchActive":true,"phase":"active","timeLeft":42,)"
            R"("hasReceivedFirstClaim":true})");
}

// Start alone becomes three emits, with the reset and the settings ahead of the start command; the
// others become one each. A Command's arguments are laid beside "command", not nested under a key.
TEST(ThroneKing, StartAndPauseEmits) {
  ThroneKingOutputs items = {throne_king::Start{"tok", {{"duration", 60}}}, throne_king::Paused{"tok"},
                             throne_king::Resumed{"tok"},
                             throne_king::Command{"tok", "setKing", {{"a", 1}, {"b", "x"}}}};
  EXPECT_EQ(describe(throne_king_output_emits(items)),
            "tok overlay:control {\"command\":\"reset\"}\n"
            "tok overlay:settings {\"settings\":{\"duration\":60}}\n"
            "tok overlay:control {\"command\":\"start\",\"settings\":{\"duration\":60}}\n"
            "tok overlay:control {\"command\":\"pause\"}\n"
            "tok overlay:control {\"command\":\"resume\"}\n"
            "tok overlay:control {\"command\":\"setKing\",\"a\":1,\"b\":\"x\"}\n");
}

}  // namespace
}  // namespace cv
