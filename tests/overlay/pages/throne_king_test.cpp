// Throne King claims: how each round mode moves the clock and the phase, and
// which claims change nothing.
#include <gtest/gtest.h>

#include "page_fixture.h"

namespace cv::overlay::pages::test {
namespace {

using Phase = ThroneKingPhase;

// Base 60 and bonus 15 are chosen so the results differ from the seeded clock of 40: a first claim
// gives 60, a bonus gives 40 + 15 = 55.
const Json kSprint = {{"roundMode", "sprint"}, {"sprintBaseSeconds", 60}, {"sprintOvertakeBonusSeconds", 15}};
const Json kClassic = {{"roundMode", "classic"}, {"countdown", 90}};

// One table row: `settings` to `old_king` seed the match, `payload` is sent as the claim, and the
// remaining fields say what the match must look like afterwards.
struct ClaimCase {
  const char* name;
  Json settings;
  Phase phase;
  bool first_claim_received;
  Json old_king;
  Json payload;
  // Expected afterwards.
  std::int64_t time_left;
  Phase phase_after;
  bool accepted;  // the king was replaced and the first claim noted
};

const Json kAlice = {{"userId", "alice"}, {"username", "Alice"}, {"coins", 5}};

// Each row starts from a clock of 40, so an expected 40 means the claim left the time alone. 55 is
// the sprint bonus on top of it, while 60, 90 and 30 come straight from the row's settings.
std::vector<ClaimCase> claim_cases() {
  const Json claim_alice = {{"king", kAlice}};
  const Json claim_bob = {{"king", {{"userId", "bob"}, {"coins", 9}}}};
  return {
      {"AccumulateChangesNothing", kSprint, Phase::Waiting, false, nullptr,
       {{"king", kAlice}, {"sprintEvent", "accumulate"}}, 40, Phase::Waiting, false},
      {"NoKingChangesNothing", kClassic, Phase::Active, true, nullptr, {{"sprintEvent", "claim"}}, 40, Phase::Active,
       false},
      {"SprintFirstClaimStartsFromTheBase", kSprint, Phase::Waiting, false, nullptr, claim_alice, 60, Phase::Active,
       true},
      {"SprintSameUserNoBonus", kSprint, Phase::Active, true, kAlice, claim_alice, 40, Phase::Active, true},
      {"SprintOtherUserBonus", kSprint, Phase::Active, true, kAlice, claim_bob, 55, Phase::Active, true},
      {"SprintOldKingWithoutIdCountsAsOther", kSprint, Phase::Active, true, {{"username", "x"}}, claim_bob, 55,
       Phase::Active, true},
      {"SprintNoOldKingNoBonus", kSprint, Phase::Active, true, nullptr, claim_bob, 40, Phase::Active, true},
      {"SprintSnipeDelayBackToActive", kSprint, Phase::SnipeDelay, true, kAlice, claim_alice, 40, Phase::Active, true},
      {"SnipeDelayKeepsTheClock", kClassic, Phase::SnipeDelay, true, kAlice, claim_bob, 40, Phase::Active, true},
      {"ActiveResetsToCountdown", kClassic, Phase::Active, true, kAlice, claim_bob, 90, Phase::Active, true},
      {"WaitingStartsTheCountdown", kClassic, Phase::Waiting, false, nullptr, claim_bob, 90, Phase::Active, true},
      {"NoRoundModeIsNotSprint", Json{{"countdown", 30}}, Phase::Active, true, kAlice, claim_bob, 30, Phase::Active,
       true},
      {"EndingIgnored", kClassic, Phase::Ending, true, kAlice, claim_bob, 40, Phase::Ending, false},
      {"EndedIgnored", kClassic, Phase::Ended, true, kAlice, claim_bob, 40, Phase::Ended, false},
  };
}

class ThroneClaim : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(ThroneClaim, MovesClockAndPhase) {
  const ClaimCase& c = GetParam();
  PageFixture host;
  {
    // This reference lives only until the block closes; the checks look the match up again once
    // the handler has run.
    auto& game = host.state().throne_king;
    ThroneKingState& match = game.matches[std::string(kToken)];
    match.settings = c.settings;
    match.phase = c.phase;
    // Set for every row, so a row that expects no change is turned down for its phase or payload
    // and not because the match is inactive.
    match.match_active = true;
    match.has_received_first_claim = c.first_claim_received;
    match.king = c.old_king;
    // 40 equals none of the configured times, so a reset to the base or countdown can't be
    // mistaken for an untouched clock.
    match.time_left = 40;
  }
  host.send(on_throne_claimed, "throne:claimed", c.payload);

  auto& game = host.state().throne_king;
  const ThroneKingState& match = game.matches.at(std::string(kToken));
  EXPECT_EQ(match.time_left, c.time_left);
  EXPECT_EQ(match.phase, c.phase_after);
  // A claim never clears the flag: it stays true if it was set before, as in EndedIgnored, and
  // otherwise becomes true only when the claim is accepted.
  EXPECT_EQ(match.has_received_first_claim, c.first_claim_received || c.accepted);
  if (c.accepted) {
    EXPECT_EQ(match.king["userId"], c.payload["king"]["userId"]);
  } else {
    // Compares the whole object, so a refused claim may not alter even one field; where the old
    // king was null it must still be null.
    EXPECT_EQ(match.king, c.old_king);
  }
  // Accepted or not, a claim leaves nothing to be taken from the pages.
  EXPECT_TRUE(host.pages().take().empty());
}

// The row's name becomes the test's suffix, so names must be unique and hold only letters, digits
// or underscores, or GoogleTest rejects them.
INSTANTIATE_TEST_SUITE_P(Cases, ThroneClaim, ::testing::ValuesIn(claim_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Here "other" is active but is not the match addressed, and the `kToken` match has an Active
// phase without `match_active` being set. The claim must reach neither, so the phase alone does
// not open a match to claims.
TEST(ThronePages, ClaimForAnInactiveOrMissingMatchIsIgnored) {
  PageFixture host;
  host.state().throne_king.matches["other"].match_active = true;
  host.state().throne_king.matches[std::string(kToken)].phase = Phase::Active;
  host.send(on_throne_claimed, "throne:claimed", {{"king", kAlice}});
  auto& game = host.state().throne_king;
  EXPECT_TRUE(game.matches.at(std::string(kToken)).king.is_null());
  EXPECT_TRUE(game.matches.at("other").king.is_null());
}

// An ordinary claim in SnipeDelay returns the match to Active, as the table above shows; an
// instant win from the same phase closes it and clears `match_active`.
TEST(ThronePages, InstantWinEndsTheMatchEvenInSnipeDelay) {
  PageFixture host;
  {
    auto& game = host.state().throne_king;
    ThroneKingState& match = game.matches[std::string(kToken)];
    match.settings = kClassic;
    match.phase = Phase::SnipeDelay;
    match.match_active = true;
    match.king = kAlice;
  }
  // The user is given as `uniqueId` but must be stored under `userId`. The two coin values differ
  // so the check can tell which was read: 7 is the total, 3 the plain count.
  host.send(on_throne_instant_win, "throne:instantWin", {{"king", {{"uniqueId", "bob"}, {"coins", 3}, {"totalCoins", 7}}}});
  auto& game = host.state().throne_king;
  const ThroneKingState& match = game.matches.at(std::string(kToken));
  EXPECT_EQ(match.phase, Phase::Ended);
  EXPECT_FALSE(match.match_active);
  EXPECT_EQ(match.king["userId"], "bob");
  EXPECT_EQ(match.king["coins"], 7);  // the instant win reads the total first
}

// `match_active` is left unset, so the win must be dropped before the king is written, and the
// king stays null.
TEST(ThronePages, InstantWinWithoutAnActiveMatchChangesNothing) {
  PageFixture host;
  host.state().throne_king.matches[std::string(kToken)].phase = Phase::Ended;
  host.send(on_throne_instant_win, "throne:instantWin", {{"king", kAlice}});
  EXPECT_TRUE(host.state().throne_king.matches.at(std::string(kToken)).king.is_null());
}

}  // namespace
}  // namespace cv::overlay::pages::test
