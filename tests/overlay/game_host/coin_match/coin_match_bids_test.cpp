// Coin Match from live gifts and chat: what gifts are worth (streaks, message
// ids, groups), which matches take a bid, bid sounds, the winner's chat lines
// and vouch keywords with their throttle, and the caps on the gift books.
#include "overlay/game_host/coin_match/coin_match_bids.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "common/clock.h"
#include "../host_fixture.h"
#include "overlay/game_host/live/live_intake.h"

namespace cv::overlay::game::test {
namespace {

// Checks Coin Match intake from two sides: most tests call the bid, chat and sound functions
// directly with plain state and a time counted from kT0, and the last two send live events through
// a host. A gift is built from a base of five diamonds by "u1", with the members a case names laid
// over it. It is first valued against the streak and message-id books, then bid into the matches
// that run. Chat is held against the winner cards and gives chat lines, points and cloud requests
// as outputs. The books outlive a single call, so the order, times and message ids within a test
// matter.
Json gift(std::string_view extra) {
  Json g = Json::parse(R"({"userId":"u1","uniqueId":"Fan_One","nickname":"Fan One","diamondCount":5})");
  const Json more = Json::parse(extra);
  for (auto& [k, v] : more.items()) g[k] = v;
  return g;
}

// Starts from a match that takes bids: it runs, is active and has neither settings nor
// participants. Cases then change one thing.
CoinMatchState match(CoinMatchPhase phase = CoinMatchPhase::Active) {
  CoinMatchState m;
  m.type = "COIN_MATCH";
  m.running = true;
  m.phase = phase;
  return m;
}

// Picks the outputs of one kind and keeps their order, so index 0 is the first match that produced
// one.
template <typename T>
std::vector<T> items_of(const CoinMatchOutputs& outputs) {
  std::vector<T> out;
  for (const auto& item : outputs) {
    if (auto* x = std::get_if<T>(&item)) out.push_back(*x);
  }
  return out;
}

// `coins` is what this gift alone adds, not the streak's running total.
struct GiftStep {
  const char* gift;  // members over gift()
  std::uint64_t at;  // ms after kT0
  std::int64_t coins;
};

// The steps of a case build on each other: each one meets the books as the earlier ones left them.
struct StreakCase {
  const char* name;
  std::vector<GiftStep> steps;
};

class GiftWorth : public ::testing::TestWithParam<StreakCase> {};

TEST_P(GiftWorth, CountsEachCoinOnce) {
  // Made once per case, outside the loop, so streaks and seen ids carry over from step to step.
  LocalOverlayState local;
  const auto& steps = GetParam().steps;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(gift_coins(local, read_gift_fields(gift(steps[i].gift)), kT0 + steps[i].at), steps[i].coins)
        << "step " << i;
  }
}

// A tick adds only what its count gained. At five coins each, counts 1, 2, 3 give 5 apiece; an end
// at 3 then adds 0, an end at 5 adds (5 - 3) * 5 = 10, and an end with no ticks before it counts
// whole, 4 * 5 = 20. With a group id, a count back at 1 is ignored after one second but starts a
// new streak at 2'500 ms; without a group it restarts at once. Those group steps have message ids
// of their own, so the id check does not decide them.
INSTANTIATE_TEST_SUITE_P(
    Gifts, GiftWorth,
    ::testing::Values(
        StreakCase{"StreakEndsWhereItStood",
                   {{R"({"giftType":1,"repeatCount":1})", 0, 5},
                    {R"({"giftType":1,"repeatCount":2})", 10, 5},
                    {R"({"giftType":1,"repeatCount":3})", 20, 5},
                    {R"({"giftType":1,"repeatCount":3,"repeatEnd":true})", 30, 0}}},
        StreakCase{"StreakEndCountsTheRest",
                   {{R"({"giftType":1,"repeatCount":1})", 0, 5},
                    {R"({"giftType":1,"repeatCount":2})", 10, 5},
                    {R"({"giftType":1,"repeatCount":3})", 20, 5},
                    {R"({"giftType":1,"repeatCount":5,"repeatEnd":1})", 30, 10}}},
        StreakCase{"StreakEndWithoutTicksCountsWhole", {{R"({"giftType":1,"repeatCount":4,"repeatEnd":"1"})", 0, 20}}},
        StreakCase{"RepeatedTickAddsNothing",
                   {{R"({"giftType":1,"repeatCount":2})", 0, 10}, {R"({"giftType":1,"repeatCount":2})", 5, 0}}},
        StreakCase{"SameMessageIdCountsOnce",
                   {{R"({"giftType":2,"repeatCount":2,"msgId":77})", 0, 10},
                    {R"({"giftType":2,"repeatCount":2,"msgId":"77"})", 5, 0},
                    {R"({"giftType":2,"repeatCount":2,"msgId":78})", 6, 10}}},
        StreakCase{"StreakEndMessageIdCountsOnce",
                   {{R"({"giftType":1,"repeatCount":3,"repeatEnd":true,"msgId":"m9"})", 0, 15},
                    {R"({"giftType":1,"repeatCount":3,"repeatEnd":true,"msgId":"m9"})", 5, 0}}},
        StreakCase{"MessageIdZeroIsNoId",
                   {{R"({"giftType":2,"msgId":0})", 0, 5}, {R"({"giftType":2,"msgId":"0"})", 1, 5}}},
        StreakCase{"SameGroupTooSoonDoesNotRestart",
                   {{R"({"giftType":1,"repeatCount":1,"groupId":7,"msgId":1})", 0, 5},
                    {R"({"giftType":1,"repeatCount":2,"groupId":7,"msgId":2})", 0, 5},
                    {R"({"giftType":1,"repeatCount":3,"groupId":"7","msgId":3})", 0, 5},
                    {R"({"giftType":1,"repeatCount":1,"groupId":7,"msgId":4})", 1'000, 0},
                    {R"({"giftType":1,"repeatCount":1,"groupId":7,"msgId":5})", 2'500, 5}}},
        StreakCase{"NewFirstTickRestartsWithoutGroup",
                   {{R"({"giftType":1,"repeatCount":1})", 0, 5},
                    {R"({"giftType":1,"repeatCount":2})", 10, 5},
                    {R"({"giftType":1,"repeatCount":1})", 20, 5}}},
        StreakCase{"StreaksAreKeptPerGift",
                   {{R"({"giftType":1,"repeatCount":2,"giftId":1})", 0, 10},
                    {R"({"giftType":1,"repeatCount":2,"giftId":2})", 0, 10}}},
        StreakCase{"PlainGiftIsCountTimesDiamonds", {{R"({"repeatCount":3,"diamondCount":100})", 0, 300}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CoinMatchBids, GiftsOutsideTheRangeBidNothing) {
  CoinMatchBundle coin;
  coin.matches["p1"] = match();
  LocalOverlayState local;
  // The limit applies to the whole gift, not to one piece: 2 * 250001 = 500002 is over it although
  // each piece is within.
  for (const char* g : {R"({"diamondCount":600000})", R"({"diamondCount":0})", R"({"diamondCount":-5})",
                        R"({"repeatCount":2,"diamondCount":250001})"}) {
    EXPECT_TRUE(coin_match_gift_bid(coin, local, gift(g), kT0).empty()) << g;
  }
  EXPECT_TRUE(coin_match_gift_bid(coin, local, Json::parse(R"({"diamondCount":5})"), kT0).empty()) << "no bidder";
  // Refused gifts must leave no trace, so not even an empty participant is made for them.
  EXPECT_EQ(coin.matches["p1"].participants.size(), 0u);
  EXPECT_EQ(coin.matches["p1"].total_coins, 0);
  // The upper end belongs to the range: exactly 500000 still bids.
  EXPECT_EQ(items_of<coin_match::Bid>(coin_match_gift_bid(coin, local, gift(R"({"diamondCount":500000})"), kT0))
                .size(),
            1u);
}

TEST(CoinMatchBids, OnlyMatchesThatRunTakeBids) {
  struct Case {
    const char* name;
    std::function<void(CoinMatchState&)> set;
    bool takes;
  };
  // Every case changes one field of a match that takes bids, so a refusal can be put down to that
  // field.
  const std::vector<Case> cases = {
      {"active", [](CoinMatchState&) {}, true},
      {"snipeDelay", [](CoinMatchState& m) { m.phase = CoinMatchPhase::SnipeDelay; }, true},
      {"ending", [](CoinMatchState& m) { m.phase = CoinMatchPhase::Ending; }, true},
      {"tieOvertime", [](CoinMatchState& m) { m.phase = CoinMatchPhase::TieOvertime; }, true},
      {"paused", [](CoinMatchState& m) { m.paused = true; }, false},
      {"frozen", [](CoinMatchState& m) { m.frozen = true; }, false},
      {"idle", [](CoinMatchState& m) { m.phase = CoinMatchPhase::Idle; }, false},
      {"ended", [](CoinMatchState& m) { m.phase = CoinMatchPhase::Ended; }, false},
      {"not running", [](CoinMatchState& m) { m.running = false; }, false},
      {"another board", [](CoinMatchState& m) { m.type = "THRONE"; }, false},
  };
  for (const Case& c : cases) {
    // New books and matches for each case; otherwise coins and streaks from the case before would
    // count in.
    CoinMatchBundle coin;
    coin.matches["p1"] = match();
    c.set(coin.matches["p1"]);
    LocalOverlayState local;
    auto bids = items_of<coin_match::Bid>(coin_match_gift_bid(coin, local, gift(R"({"diamondCount":10})"), kT0));
    EXPECT_EQ(bids.size(), c.takes ? 1u : 0u) << c.name;
    EXPECT_EQ(coin.matches["p1"].total_coins, c.takes ? 10 : 0) << c.name;
    // A match that took a bid is entered in `changed`; a refused bid must not mark it.
    EXPECT_EQ(coin.changed.size(), c.takes ? 1u : 0u) << c.name;
  }
}

TEST(CoinMatchBids, ABidUpdatesTheBidderInEveryRunningMatch) {
  CoinMatchBundle coin;
  coin.matches["p1"] = match();
  // "p1" alone has a minimum, so the two matches can be told apart when the bidder qualifies.
  coin.matches["p1"].settings = Json::parse(R"({"minBid":20})");
  coin.matches["p2"] = match();
  LocalOverlayState local;

  auto first = coin_match_gift_bid(coin, local, gift(R"({"diamondCount":10,"msgId":"a","profilePictureUrl":"pic"})"),
                                   kT0);
  auto bids = items_of<coin_match::Bid>(first);
  // The gift counts in full in both matches; its ten coins are not shared out between them.
  ASSERT_EQ(bids.size(), 2u);
  EXPECT_EQ(bids[0].token, "p1");
  EXPECT_EQ(bids[0].user_id, "u1");
  // User names are lower-cased from "Fan_One", while the display name keeps the nickname's
  // spelling.
  EXPECT_EQ(bids[0].username, "fan_one");
  EXPECT_EQ(bids[0].unique_id, "fan_one");
  EXPECT_EQ(bids[0].display_name, "Fan One");
  EXPECT_EQ(bids[0].avatar, "pic");
  EXPECT_EQ(bids[0].delta_coins, 10);
  EXPECT_EQ(bids[0].total_coins, 10);
  EXPECT_FALSE(bids[0].qualified_now);
  EXPECT_EQ(bids[1].token, "p2");
  auto asks = items_of<coin_match::VouchCountsRequest>(first);
  // The bidder is new in each match, so the vouch count is asked for once per match.
  ASSERT_EQ(asks.size(), 2u);
  EXPECT_EQ(asks[0].participant_key, "u1");
  EXPECT_EQ(asks[0].username, "fan_one");

  // The second gift: a new nickname, no avatar, the minimum reached once.
  Json second_gift = gift(R"({"diamondCount":15,"msgId":"b"})");
  second_gift["nickname"] = "Renamed";
  second_gift.erase("profilePictureUrl");
  auto second = coin_match_gift_bid(coin, local, second_gift, kT0 + 1);
  bids = items_of<coin_match::Bid>(second);
  ASSERT_EQ(bids.size(), 2u);
  // 10 + 15 = 25 passes the minimum of 20 with this very gift; the first one, at 10, did not.
  EXPECT_TRUE(bids[0].qualified_now);
  EXPECT_EQ(bids[0].total_coins, 25);
  EXPECT_EQ(bids[0].display_name, "Renamed");
  EXPECT_FALSE(bids[1].qualified_now) << "no minimum in p2";
  // The bidder is already a participant, so no count is asked for again.
  EXPECT_TRUE(items_of<coin_match::VouchCountsRequest>(second).empty());
  const CoinMatchParticipant& p = *coin.matches["p1"].participants.find("u1");
  // A gift without a picture keeps the one already known, whereas a new nickname replaces the old.
  EXPECT_EQ(p.avatar, "pic");
  EXPECT_EQ(p.display_name, "Renamed");
  EXPECT_EQ(p.username, "fan_one");
  EXPECT_EQ(coin.matches["p1"].total_coins, 25);

  bids = items_of<coin_match::Bid>(coin_match_gift_bid(coin, local, gift(R"({"diamondCount":5,"msgId":"c"})"), kT0));
  // The total is now 30 and still above the minimum, but the flag marks the one bid that crosses
  // it.
  EXPECT_FALSE(bids[0].qualified_now) << "qualified once per match";

  // Without cloud vouches a new bidder is not looked up.
  local.cloud_vouch_enabled = false;
  Json other = gift(R"({"diamondCount":5,"msgId":"d"})");
  // It has to be a bidder the matches don't know yet: for "u1" no lookup would follow even with
  // cloud vouches on.
  other["userId"] = "u2";
  EXPECT_TRUE(items_of<coin_match::VouchCountsRequest>(coin_match_gift_bid(coin, local, other, kT0)).empty());
}

TEST(CoinMatchBids, ANewMatchQualifiesABidderAgain) {
  CoinMatchBundle coin;
  coin.matches["p1"] = match();
  coin.matches["p1"].settings = Json::parse(R"({"minBid":5})");
  LocalOverlayState local;
  // Each call needs its own message id, or the gift would count as a repeat, yield no bid and
  // leave nothing at index 0.
  auto bid = [&](const char* id) {
    return items_of<coin_match::Bid>(
        coin_match_gift_bid(coin, local, gift(std::string(R"({"msgId":")") + id + "\"}"), kT0))[0];
  };
  // The gift's five coins equal the minimum, so reaching it exactly is enough.
  EXPECT_TRUE(bid("1").qualified_now);
  EXPECT_FALSE(bid("2").qualified_now);
  // Same token, new match: what was noted about "u1" under "p1" must not keep the bidder from
  // qualifying here.
  coin.matches["p1"] = match();  // the next match starts without participants
  coin.matches["p1"].settings = Json::parse(R"({"minBid":5})");
  EXPECT_TRUE(bid("3").qualified_now);
  // The new entry does not pile up on the old one: the book holds the bidder once.
  EXPECT_EQ(local.qualified_bidders["p1"].size(), 1u);
}

TEST(CoinMatchBids, BidSoundTiers) {
  // The highest minimum reached wins. At 150 coins the two tiers at 100 tie and the one at 10 is
  // left out. The second tier has its flag as a number and its minimum as text, and still takes
  // part.
  const Json two = Json::parse(R"({"bidSoundTiers":[
      {"enabled":true,"url":"a.mp3","minCoins":100},
      {"enabled":1,"url":"b.mp3","minCoins":"100"},
      {"enabled":true,"url":"low.mp3","minCoins":10}]})");
  auto url = bid_sound_url(two, "u1", 150, "m1");
  ASSERT_TRUE(url);
  EXPECT_TRUE(*url == "a.mp3" || *url == "b.mp3");
  // The pick among tied tiers depends on the inputs alone: the same bidder, coins and match id
  // give the same sound each time.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(bid_sound_url(two, "u1", 150, "m1"), url);
  std::set<std::string> picked;
  // Forty bidders are enough for both sounds to turn up; the amount and the match stay the same.
  for (int i = 0; i < 40; ++i) picked.insert(*bid_sound_url(two, "u" + std::to_string(i), 150, "m1"));
  EXPECT_EQ(picked, (std::set<std::string>{"a.mp3", "b.mp3"})) << "ties spread over the candidates";
  // 50 is below the tiers at 100 but above 10, and 5 reaches none.
  EXPECT_EQ(bid_sound_url(two, "u1", 50, "m1"), "low.mp3");
  EXPECT_EQ(bid_sound_url(two, "u1", 5, "m1"), std::nullopt);

  struct Case {
    const char* settings;
    std::optional<std::string> url;
  };
  // As text, "false" and "0" switch a tier off, while "no" and even an empty object leave it on; a
  // missing flag means off. A numeric URL is turned into text. The list may itself be JSON text,
  // but a lone object is no list, and entries that are not objects are passed over.
  const std::vector<Case> cases = {
      {R"({"bidSoundTiers":[{"enabled":"false","url":"x"}]})", std::nullopt},
      {R"({"bidSoundTiers":[{"enabled":"0","url":"x"}]})", std::nullopt},
      {R"({"bidSoundTiers":[{"enabled":"no","url":"x"}]})", "x"},
      {R"({"bidSoundTiers":[{"enabled":{},"url":"x"}]})", "x"},
      {R"({"bidSoundTiers":[{"url":"x"}]})", std::nullopt},
      {R"({"bidSoundTiers":[{"enabled":true,"url":""}]})", std::nullopt},
      {R"({"bidSoundTiers":[{"enabled":true,"url":5,"minCoins":-3}]})", "5"},
      {R"({"bidSoundTiers":"[{\"enabled\":true,\"url\":\"s\"}]"})", "s"},
      {R"({"bidSoundTiers":"not json"})", std::nullopt},
      {R"({"bidSoundTiers":{"enabled":true,"url":"x"}})", std::nullopt},
      {R"({"bidSoundTiers":[null,0,{"enabled":true,"url":"late"}]})", "late"},
  };
  for (const Case& c : cases) EXPECT_EQ(bid_sound_url(Json::parse(c.settings), "u1", 50, "m"), c.url) << c.settings;
}

TEST(CoinMatchBids, VouchKeywords) {
  const std::vector<std::string> standard{"vouch"};
  struct Case {
    const char* message;
    bool vouch;
  };
  // A message may have up to five words: "a b c d vouch" counts, one word more does not. Case,
  // signs around a word and repeated letters are ignored, so "voouuccchh" reads as "vouch". The
  // whole word has to match, which rules out "vouches", "vouc" and "x-vouch-x".
  const std::vector<Case> cases = {
      {"vouch", true},       {"VOUCH!!", true},          {"  Vouch  ", true},        {"voouuccchh", true},
      {"i vouch", true},     {"a b c d vouch", true},    {"a b c d e vouch", false}, {"vouches", false},
      {"vouc", false},       {"a  b c vouch", true},     {"!!!", false},             {"x-vouch-x", false},
      {"--vouch--", true},   {"a\u3000b c d vouch", true}};
  for (const Case& c : cases) EXPECT_EQ(message_carries_vouch(c.message, standard), c.vouch) << c.message;
  // A custom list takes the place of the standard word, so plain "vouch" no longer counts.
  const std::vector<std::string> custom{"legit"};
  EXPECT_TRUE(message_carries_vouch("so LEGIT", custom));
  EXPECT_FALSE(message_carries_vouch("vouch", custom));
}

class WinnerChat : public ::testing::Test {
 protected:
  WinnerChat() {
    coin_.matches["p1"] = match();
    // The winner is both a participant and on the card: vouch counts are kept on the first, chat
    // lines and points are decided by the second.
    coin_.matches["p1"].participants["w1"] = CoinMatchParticipant{std::nullopt, "winner", "Winner", std::nullopt, 60};
    CoinMatchSideState::WinnerCard card;
    card.winner = CoinMatchResultEntry{"w1", "winner", "The Winner", std::nullopt, 60};
    // Two ends are set: card_until after 30 seconds and window_until after 303. Vouching goes by
    // the later one, as a vouch at 40'000 still earns points in the throttle test.
    card.card_until = kT0 + 30'000;
    card.window_until = kT0 + 303'000;
    card.coins = 60;
    local_.coin.winner_cards["p1"] = card;
    local_.coin.streamer_username = "streamer";
  }
  // The defaults speak as the winner, by name and by id; other chatters are given through the last
  // two arguments.
  CoinMatchOutputs chat(const char* message, std::uint64_t at, const char* who = "Winner", const char* id = "w1") {
    Json c = Json::object();
    c["uniqueId"] = who;
    c["userId"] = id;
    c["nickname"] = "Nick";
    c["comment"] = message;
    return coin_match_chat(coin_, local_, c, kT0 + at);
  }
  CoinMatchBundle coin_;
  LocalOverlayState local_;
};

TEST_F(WinnerChat, TheWinnersLinesGoOnTheCard) {
  auto lines = items_of<coin_match::ChatLine>(chat("thanks all", 1'000));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].token, "p1");
  EXPECT_EQ(lines[0].server_id, "p1");
  // The name comes out in lower case although the chat carried "Winner".
  EXPECT_EQ(lines[0].username, "winner");
  EXPECT_EQ(lines[0].display_name, "Nick");
  EXPECT_EQ(lines[0].avatar, "Nick");  // the name the winner first chatted under
  EXPECT_EQ(lines[0].message, "thanks all");
  EXPECT_EQ(lines[0].timestamp, kT0 + 1'000);
  // The winner's line goes on the card, but without a keyword the cloud is not asked.
  EXPECT_TRUE(items_of<coin_match::ChatVouchRequest>(chat("thanks all", 1'000)).empty());

  // Named by the user id alone, or by the user name alone.
  EXPECT_EQ(items_of<coin_match::ChatLine>(chat("hi", 2'000, "someone", "w1")).size(), 1u);
  // Either the id or the name is enough, and the name is compared without regard to case.
  EXPECT_EQ(items_of<coin_match::ChatLine>(chat("hi", 2'000, "WINNER", "other")).size(), 1u);
  EXPECT_TRUE(items_of<coin_match::ChatLine>(chat("hi", 2'000, "viewer", "v9")).empty());

  // After the window the card is gone.
  EXPECT_TRUE(chat("late", 303'001).empty());
  // One millisecond past the window, the chat call itself clears the expired card and, with it,
  // the remembered names.
  EXPECT_TRUE(local_.coin.winner_cards.empty());
  EXPECT_TRUE(local_.winner_chat_names.empty());
}

TEST_F(WinnerChat, VouchesAreThrottledPerChatter) {
  struct Step {
    std::uint64_t at;
    bool counted;
  };
  // The wait runs from the last vouch that counted, not from the last try. 6'000 is 5 seconds
  // after 1'000 and is refused; 12'000 is 11 seconds after 1'000 and counts, although just 6 after
  // the refused one; 21'999 is 9'999 ms after 12'000 and is refused.
  for (const Step& s : {Step{1'000, true}, Step{6'000, false}, Step{12'000, true}, Step{21'999, false}}) {
    auto out = chat("VOUCH!!", s.at);
    auto points = items_of<coin_match::PointsAwarded>(out);
    EXPECT_EQ(points.size(), s.counted ? 1u : 0u) << s.at;
    auto asks = items_of<coin_match::ChatVouchRequest>(out);
    ASSERT_EQ(asks.size(), 1u) << "the cloud is asked every time";
    EXPECT_EQ(asks[0].streamer_username, "streamer");
    EXPECT_EQ(asks[0].chatter_user_id, "w1");
    EXPECT_EQ(asks[0].chatter_username, "winner");
    EXPECT_EQ(asks[0].comment, "VOUCH!!");
  }
  // Two of the four vouches counted, and the participant's count shows just those.
  EXPECT_EQ(coin_.matches["p1"].participants.find("w1")->vouches, 2);
  // Repeated tries by one chatter share a single mark, so the book does not grow with them.
  EXPECT_LE(local_.chat_vouch_marks.size(), 1u);

  // A match that is ending counts no vouch on its participants.
  coin_.matches["p1"].phase = CoinMatchPhase::Ending;
  // Points are still awarded, as the card's window is open; the participant's count stays at 2.
  EXPECT_EQ(items_of<coin_match::PointsAwarded>(chat("vouch", 40'000)).size(), 1u);
  EXPECT_EQ(coin_.matches["p1"].participants.find("w1")->vouches, 2);
}

TEST_F(WinnerChat, OthersAndSmallWinnersOnlyAskTheCloud) {
  // A viewer who is not the winner earns no points, yet the vouch is passed on to the cloud.
  auto out = chat("vouch", 1'000, "viewer", "v9");
  EXPECT_TRUE(items_of<coin_match::PointsAwarded>(out).empty());
  EXPECT_EQ(items_of<coin_match::ChatVouchRequest>(out).size(), 1u);

  // 49 coins are too few for points, where the card's 60 earned them in the tests above.
  local_.coin.winner_cards["p1"].coins = 49;
  out = chat("vouch", 2'000);
  EXPECT_TRUE(items_of<coin_match::PointsAwarded>(out).empty());
  EXPECT_EQ(items_of<coin_match::ChatVouchRequest>(out).size(), 1u);

  local_.cloud_vouch_enabled = false;
  EXPECT_TRUE(items_of<coin_match::ChatVouchRequest>(chat("vouch", 3'000, "viewer", "v9")).empty());
  // An empty message gives no output at all, not even a chat line for the winner.
  EXPECT_TRUE(chat("", 3'000).empty());
  // With neither name nor id there is nobody to hold against the card.
  EXPECT_TRUE(chat("vouch", 3'000, "", "").empty());
}

TEST(CoinMatchBids, GiftBooksStayBounded) {
  LocalOverlayState local;
  // Gift type 2 is counted without a streak here, so this loop fills the message-id book.
  GiftFields plain = read_gift_fields(gift(R"({"giftType":2})"));
  // Goes ten past the limit, so older ids have to make room.
  for (std::size_t i = 0; i < kMaxSeenGiftMsgIds + 10; ++i) {
    plain.msg_id = "m" + std::to_string(i);
    gift_coins(local, plain, kT0 + i);
  }
  EXPECT_LE(local.seen_gift_msg_ids.size(), kMaxSeenGiftMsgIds);
  EXPECT_TRUE(local.seen_gift_msg_ids.contains("m" + std::to_string(kMaxSeenGiftMsgIds + 9))) << "newest kept";

  GiftFields tick = read_gift_fields(gift(R"({"giftType":1,"repeatCount":2})"));
  // Each user opens a streak of their own. These gifts carry no message id, so the growth is in
  // the streak books alone.
  for (std::size_t i = 0; i < kMaxGiftStreaks + 10; ++i) {
    tick.user_id = "user" + std::to_string(i);
    gift_coins(local, tick, kT0 + i);
  }
  EXPECT_LE(local.gift_streaks.size(), kMaxGiftStreaks);
  // The groups are kept beside the streaks, so dropping a streak must drop its group too.
  EXPECT_EQ(local.gift_streak_groups.size(), local.gift_streaks.size());
}

// Runs the io_context until `done` holds; false when it never did.
bool run_until(HostFixture& host, const std::function<bool()>& done) {
  // The deadline uses the steady clock, apart from the kT0 times given to the code under test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // A loop that has run dry stays stopped until it is restarted, here and inside the loop below.
  host.io().restart();
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    host.io().run_one_for(std::chrono::milliseconds(10));
    if (host.io().stopped()) host.io().restart();
  }
  return true;
}

// Takes the messages by value, so requests can be moved out of them; the rest is dropped.
std::vector<report::CloudVouchRequest> cloud_requests(std::vector<SidecarMessage> messages) {
  std::vector<report::CloudVouchRequest> out;
  for (auto& m : messages) {
    if (auto* r = std::get_if<report::CloudVouchRequest>(&m)) out.push_back(std::move(*r));
  }
  return out;
}

TEST(CoinMatchBids, GiftsReachTheMatchThroughTheLiveEvent) {
  HostFixture host(kT0);
  host.state().coin_match.matches["p1"] = match();
  // The gift brings a new bidder, whose vouch count would otherwise be asked of the cloud, where
  // nobody answers in this test.
  host.state().local_overlay.cloud_vouch_enabled = false;
  host.run(handle_live_event(host.state(), LiveEvent{"gift", gift(R"({"diamondCount":7,"msgId":"g1"})")}));
  std::vector<PageEmit> emits = host.pages().take();
  ASSERT_GE(emits.size(), 2u);
  // The gift is shown before the state that includes it. More emits may follow, so only the first
  // two are fixed.
  EXPECT_EQ(emits[0].target, "room:preset:p1");
  EXPECT_EQ(emits[0].event, "overlay:giftReceived");
  EXPECT_EQ(emits[0].payload["deltaCoins"], 7);
  EXPECT_EQ(emits[1].event, "overlay:state");

  host.run(handle_live_event(host.state(), LiveEvent{"gift", gift(R"({"diamondCount":7,"msgId":"g1"})")}));
  // Other targets may still get something for the repeated gift; just the match's own room has to
  // stay silent.
  for (const PageEmit& e : host.pages().take()) EXPECT_NE(e.target, "room:preset:p1") << "a repeated id bids nothing";
  auto& coin = host.state().coin_match;
  EXPECT_EQ(coin.matches["p1"].total_coins, 7);
  EXPECT_EQ(coin.matches["p1"].participants.find("u1")->coins, 7);
}

TEST(CoinMatchBids, AWinnersChatVouchReachesTheCloud) {
  HostFixture host(kT0);
  {
    auto& coin = host.state().coin_match;
    coin.matches["p1"] = match();
    coin.matches["p1"].participants["w1"] = CoinMatchParticipant{std::nullopt, "winner", "W", std::nullopt, 60};
    auto& local = host.state().local_overlay;
    CoinMatchSideState::WinnerCard card;
    card.winner = CoinMatchResultEntry{"w1", "winner", "W", std::nullopt, 60};
    card.window_until = now_ms() + 60'000;
    card.coins = 60;
    local.coin.winner_cards["p1"] = card;
    local.coin.streamer_username = "streamer";
  }
  const Json line = Json::parse(R"({"uniqueId":"Winner","userId":"w1","nickname":"Win","comment":"vouch!"})");
  // Spawned instead of run to its end, because the work it sets off stays open until the test
  // itself sends the cloud's reply.
  host.state().tasks.spawn(handle_live_event(host.state(), LiveEvent{"chat", line}));
  std::vector<report::CloudVouchRequest> asked;
  ASSERT_TRUE(run_until(host, [&] {
    // Reading takes the messages out of the host, so what each poll finds is added to `asked`.
    for (auto& r : cloud_requests(host.host_messages())) asked.push_back(std::move(r));
    return !asked.empty();
  }));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].op, "processChatVouch");
  EXPECT_EQ(asked[0].args["chatterTiktokUsername"], "winner");
  EXPECT_EQ(asked[0].args["tiktokUsername"], "streamer");
  std::vector<std::string> events;
  for (const PageEmit& e : host.pages().take()) events.push_back(e.target + " " + e.event);
  // These go out before the cloud has answered: the vouch shows at once with the local count.
  EXPECT_EQ(events, (std::vector<std::string>{"room:preset:p1 overlay:winnerChat", "room:preset:p1 overlay:vouch",
                                              "room:preset:p1 overlay:state"}));
  // Entered in lower case, the form in which a later vouchReceived looks up its voucher to avoid
  // showing the same vouch twice.
  EXPECT_TRUE(host.state().recent_chat_vouchers.contains("winner"));

  // The cloud's count replaces the local one.
  complete_cloud_request(host.state(), *asked[0].id, true, Json::parse(R"({"counts":{"winner":{"totalVouches":5}}})"));
  ASSERT_TRUE(run_until(host, [&] { return host.state().tasks.size() == 0; }));
  // The chat vouch had made the local count 1; the reply's 5 is set in its place, not added to it,
  // which would give 6.
  EXPECT_EQ(host.state().coin_match.matches["p1"].participants.find("w1")->vouches, 5);
}

}  // namespace
}  // namespace cv::overlay::game::test
