/*
 * Checks how a single gift, like or follow event becomes coins credited to a viewer. Each test
 * fills slots of a SpinRoyaleState, feeds events through sr_ingest_event, then reads credits, like
 * totals and the dirty flag back from the preset's guard record. The settings come from the
 * running match or, without one, from the stored settings. State carries over between events, so
 * the tests on likes, aliases and the gift list depend on the order of their calls.
 */
#include "games/spin_royale/intake.h"

#include <gtest/gtest.h>

#include <string>

#include "spin_royale_support.h"

namespace cv {
namespace {

using namespace sr_test;

// Coins credited to `user` in preset "t" after one event.
double credited(const char* settings, const char* event, const char* data, const char* user = "v",
                bool with_match = true) {
  SpinRoyaleState state;
  if (with_match) slot(state, "t", &SrPreset::match).settings = J(settings);
  else slot(state, "t", &SrPreset::stored_settings) = J(settings);
  // The result is dropped: the call is made for the guard record it leaves in the state. Preset
  // "c" in a later test is known by such a record alone.
  slot(state, "t", &SrPreset::guard);
  sr_ingest_event(state, event, J(data), kNow);
  const auto& credits = slot(state, "t", &SrPreset::guard).credits;
  auto it = credits.find(user);
  // Zero stands for both a missing credit and a credit of no coins, so rows expecting 0 don't tell
  // the two apart.
  return it == credits.end() ? 0 : it->second.coins;
}

TEST(SpinRoyaleIntake, GiftsLikesAndFollowsCreditTheViewer) {
  struct Case {
    const char* name;
    const char* settings;
    const char* event;
    const char* data;
    double coins;
    // The defaulted fields stay last so that most rows can end at coins.
    const char* user = "v";
    bool with_match = true;
  };
  // Some rows worked through: repeatCount 0 gives way to giftDelta, so 3 x 10 = 30. A bonus gift
  // counts for at least minBid: 1 coin becomes 50, but 60 stays 60. With minLikes 10, 25 likes
  // make two joins of minBid 2, so 4 coins.
  const Case cases[] = {
      {"deltaCoins first", "{}", "gift", R"({"uniqueId":"v","deltaCoins":5,"coins":100})", 5},
      {"null deltaCoins: coins", "{}", "gift", R"({"uniqueId":"v","deltaCoins":null,"coins":100})", 100},
      {"repeat x diamonds", "{}", "gift", R"({"uniqueId":"v","repeatCount":0,"giftDelta":3,"diamondCount":10})", 30},
      {"no repeat: one", "{}", "gift", R"({"uniqueId":"v","diamondCount":"7"})", 7},
      {"fraction truncated", "{}", "gift", R"({"uniqueId":"v","coins":2.9})", 2},
      {"below one: nothing", "{}", "gift", R"({"uniqueId":"v","coins":0.9})", 0},
      {"infinite: nothing", "{}", "gift", R"({"uniqueId":"v","coins":"1e400"})", 0},
      {"huge saturates", "{}", "gift", R"({"uniqueId":"v","coins":1e30})", 9223372036854775807.0},
      {"joinOnCoins false", R"({"joinOnCoins":false})", "gift", R"({"uniqueId":"v","coins":5})", 0},
      {"joinOnCoins 0 is no false", R"({"joinOnCoins":0})", "gift", R"({"uniqueId":"v","coins":5})", 5},
      {"bonus gift by name", R"({"targetGiftName":"HeArT mE","minBid":50})", "gift",
       R"({"uniqueId":"v","coins":1})", 50},
      {"bonus gift by id", R"({"targetGiftId":"7934","minBid":50})", "gift", R"({"uniqueId":"v","coins":60})", 60},
      {"another gift", R"({"targetGiftName":"rose","targetGiftId":1,"minBid":50})", "gift",
       R"({"uniqueId":"v","coins":1})", 1},
      {"nickname when no id", "{}", "gift", R"({"nickname":" N ","coins":3})", 3, "N"},
      {"numeric id 0 is no alias", "{}", "gift", R"({"uniqueId":"v","userId":"0","coins":3})", 3},
      {"follow needs joinOnFollow", "{}", "follow", R"({"uniqueId":"v"})", 0},
      {"follow with joinOnFollow", R"({"joinOnFollow":true,"minBid":4})", "follow", R"({"uniqueId":"v"})", 4},
      {"follow without a match: a unit", R"({"minBid":3})", "follow", R"({"uniqueId":"v"})", 3, "v", false},
      {"like below minLikes", R"({"joinOnLike":true,"minLikes":100})", "like",
       R"({"user":{"uniqueId":"v"},"likeCount":60})", 0},
      {"likes join at minLikes", R"({"joinOnLike":true,"minLikes":10,"minBid":2})", "like",
       R"({"user":{"uniqueId":"v"},"likeCount":25})", 4},
      {"minLikes 0: one join a like", R"({"joinOnLike":true,"minLikes":0})", "like",
       R"({"uniqueId":"v","likeCount":3})", 3},
      {"like without joinOnLike", R"({"minLikes":1})", "like", R"({"uniqueId":"v","likeCount":3})", 0},
      {"share changes nothing", "{}", "share", R"({"uniqueId":"v","coins":5})", 0},
  };
  for (const Case& c : cases) {
    // A failed expectation doesn't stop the loop, and the name tells which row failed.
    EXPECT_EQ(credited(c.settings, c.event, c.data, c.user, c.with_match), c.coins) << c.name;
  }
}

TEST(SpinRoyaleIntake, LikesJoinAcrossEventsAndAliasesFollowTheFirstKey) {
  SpinRoyaleState state;
  slot(state, "t", &SrPreset::match).settings = J(R"({"joinOnLike":true,"minLikes":100,"minBid":5})");
  // Starting at 150 puts one join in the past. The next 60 likes cross only the mark at 200;
  // counting the whole total would pay 10 coins, and counting the 60 alone would pay none.
  slot(state, "t", &SrPreset::guard).like_totals["v"] = 150;
  sr_ingest_event(state, "like", J(R"({"uniqueId":"v","likeCount":60})"), kNow);
  EXPECT_EQ(slot(state, "t", &SrPreset::guard).like_totals["v"], 210u);
  EXPECT_EQ(slot(state, "t", &SrPreset::guard).credits["v"].coins, 5);  // 210/100 - 150/100 = 1 join
  EXPECT_EQ(slot(state, "t", &SrPreset::guard).roster["v"].seen_at, kNow);
  EXPECT_TRUE(state.dirty);

  // A renamed viewer is credited under the key first seen with its numeric id.
  sr_ingest_event(state, "gift", J(R"({"uniqueId":"old","user":{"userId":42},"coins":2})"), kNow);
  // The id was a number inside user before and is text at the top level now, yet both must match:
  // 2 + 3 = 5 coins under "old".
  sr_ingest_event(state, "gift", J(R"({"uniqueId":"new","userId":"42","coins":3})"), kNow);
  EXPECT_EQ(slot(state, "t", &SrPreset::guard).credits["old"].coins, 5);
  // Indexing with [] would create the entry, hence contains.
  EXPECT_FALSE(slot(state, "t", &SrPreset::guard).credits.contains("new"));

  // Every preset the state knows of is credited, each once.
  SpinRoyaleState many;
  slot(many, "a", &SrPreset::match);
  slot(many, "b", &SrPreset::player_sync) = J("{}");
  // Preset "a" is now known through two slots; crediting it once per slot would give 4 instead of
  // 2.
  slot(many, "a", &SrPreset::player_sync) = J("{}");
  slot(many, "c", &SrPreset::guard);
  sr_ingest_event(many, "gift", J(R"({"uniqueId":"v","coins":2})"), kNow);
  for (const char* token : {"a", "b", "c"}) {
    EXPECT_EQ(slot(many, token, &SrPreset::guard).credits["v"].coins, 2) << token;
  }

  // No key at all: nothing, not even the dirty flag.
  SpinRoyaleState none;
  // Gives the event a preset it could credit, so the clean flag comes from the blank id.
  slot(none, "t", &SrPreset::guard);
  sr_ingest_event(none, "gift", J(R"({"coins":2,"uniqueId":"  "})"), kNow);
  EXPECT_FALSE(none.dirty);
}

TEST(SpinRoyaleIntake, ACreditKeepsThirtyTwoGifts) {
  SpinRoyaleState state;
  slot(state, "t", &SrPreset::guard);
  // One gift more than the list holds, each with its own amount and time, so the entries left show
  // which was dropped.
  for (int i = 1; i <= 33; ++i) {
    sr_ingest_event(state, "gift", J((R"({"uniqueId":"v","coins":)" + std::to_string(i) + "}").c_str()),
                    kNow + static_cast<std::uint64_t>(i));
  }
  const Credit& credit = slot(state, "t", &SrPreset::guard).credits["v"];
  // Stops the test here on a wrong size, since front and back need a non-empty list.
  ASSERT_EQ(credit.gifts.size(), 32u);
  EXPECT_EQ(credit.gifts.front(), (std::pair<std::uint64_t, double>{kNow + 2, 2}));
  EXPECT_EQ(credit.gifts.back().second, 33);
  // The sum is 561 and still includes the dropped first gift; adding up the kept list would give
  // 560.
  EXPECT_EQ(credit.coins, 33 * 34 / 2);
  EXPECT_EQ(credit.gift_total, 33 * 34 / 2);
  EXPECT_EQ(credit.max_single, 33);
}

}  // namespace
}  // namespace cv
