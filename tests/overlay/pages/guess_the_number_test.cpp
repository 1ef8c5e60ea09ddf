// Guess the Number page reports: the closest gift guess is kept only in a
// running gift round; an exact hit or the page's own round end closes it.
#include <gtest/gtest.h>

#include "page_fixture.h"

namespace cv::overlay::pages::test {
namespace {

// The two settings differ in guessMode alone, so a test that swaps one for the other shows that
// the mode decides, not the target number.
const Json kGift = {{"guessMode", "gift"}, {"targetNumber", 7}};
const Json kChat = {{"guessMode", "chat"}, {"targetNumber", 7}};
// There is no "totalCoins" here on purpose: a gift report falls back to "coins" and yields 3,
// while an instant win does not and yields 0.
const Json kUser = {{"userId", "u1"}, {"uniqueId", "alice"}, {"giftCount", 6}, {"coins", 3}};

// Writes the round straight into the state the handlers read. The index creates the round for
// kToken if there is none yet, and the default null leader means that no candidate has been kept
// so far.
void put_round(PageFixture& host, const Json& settings, bool active, bool paused, Json leader = nullptr) {
  auto& game = host.state().guess_the_number;
  GuessRound& round = game.rounds[std::string(kToken)];
  round.settings = settings;
  round.active = active;
  round.paused = paused;
  round.leader = std::move(leader);
}

// Returns a copy, so a test must call it again after each further event to see the change. at()
// throws when put_round has not created the round.
GuessRound round_of(PageFixture& host) { return host.state().guess_the_number.rounds.at(std::string(kToken)); }

// `payload` is the whole event body, not just the user, so a case can also leave the user out or
// send something that is no object.
struct GiftCase {
  const char* name;
  Json settings;
  bool active;
  bool paused;
  Json payload;
  bool kept;
};

class GuessGift : public ::testing::TestWithParam<GiftCase> {};

// The round starts with a null leader, so a leader that is still null proves that the report
// stored nothing.
TEST_P(GuessGift, KeepsTheCandidateOnlyInARunningGiftRound) {
  const GiftCase& c = GetParam();
  PageFixture host;
  put_round(host, c.settings, c.active, c.paused);
  host.send(on_guess_gift_received, "guess:giftReceived", c.payload);
  const GuessRound round = round_of(host);
  if (c.kept) {
    EXPECT_EQ(round.leader["userId"], "u1");
    EXPECT_EQ(round.leader["totalCoins"], 3.0);  // "coins" stands in for a missing total
  } else {
    EXPECT_TRUE(round.leader.is_null());
  }
  // Kept or not, a gift report is silent towards the pages.
  EXPECT_TRUE(host.pages().take().empty());
}

// Each case after the first departs from it in one thing: mode, pause, activity, the key naming
// the user, or the payload's type. A failure therefore points at a single condition.
INSTANTIATE_TEST_SUITE_P(Cases, GuessGift,
                         ::testing::Values(GiftCase{"GiftModeRunning", kGift, true, false, {{"user", kUser}}, true},
                                           GiftCase{"ChatMode", kChat, true, false, {{"user", kUser}}, false},
                                           GiftCase{"Paused", kGift, true, true, {{"user", kUser}}, false},
                                           GiftCase{"Inactive", kGift, false, false, {{"user", kUser}}, false},
                                           GiftCase{"NoUser", kGift, true, false, {{"winner", kUser}}, false},
                                           GiftCase{"NotAnObject", kGift, true, false, Json::array({kUser}), false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A pause keeps gift candidates out but does not hold back an instant win, which closes the round
// all the same.
TEST(GuessPages, InstantWinEndsAPausedGiftRound) {
  PageFixture host;
  put_round(host, kGift, true, true);
  host.send(on_guess_instant_win, "guess:instantWin", {{"winner", kUser}});
  const GuessRound round = round_of(host);
  EXPECT_FALSE(round.active);
  EXPECT_EQ(round.end_reason, "instantWin");
  EXPECT_EQ(round.winner["uniqueId"], "alice");
  EXPECT_EQ(round.winner["totalCoins"], 0.0);  // only "totalCoins" counts for a win
}

TEST(GuessPages, InstantWinInChatModeOrWithoutWinnerLeavesTheRound) {
  // The first pair has a proper winner in the wrong mode, the second the right mode with the
  // viewer under "user" instead of "winner".
  for (const auto& [settings, payload] : {std::pair{kChat, Json{{"winner", kUser}}}, std::pair{kGift, Json{{"user", kUser}}}}) {
    PageFixture host;
    put_round(host, settings, true, false);
    host.send(on_guess_instant_win, "guess:instantWin", payload);
    EXPECT_TRUE(round_of(host).active) << payload;
  }
}

TEST(GuessPages, RoundEndedCrownsTheCandidate) {
  PageFixture host;
  put_round(host, kGift, true, false, Json{{"userId", "u9"}});
  // The event carries no data: the winner can only come from the leader the round already holds.
  host.send(on_guess_round_ended, "guess:roundEnded", nullptr);
  const GuessRound round = round_of(host);
  EXPECT_FALSE(round.active);
  EXPECT_EQ(round.end_reason, "manual");
  EXPECT_EQ(round.winner, (Json{{"userId", "u9"}}));

  // Over already: a later report crowns nobody else.
  host.state().guess_the_number.rounds.at(std::string(kToken)).leader = Json{{"userId", "u2"}};
  // The leader is now u2 while the winner is u9, so a handler that crowned again on an ended round
  // would show up as u2.
  host.send(on_guess_round_ended, "guess:roundEnded", nullptr);
  EXPECT_EQ(round_of(host).winner, (Json{{"userId", "u9"}}));
}

}  // namespace
}  // namespace cv::overlay::pages::test
