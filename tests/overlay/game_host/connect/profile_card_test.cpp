// The connect's shared helpers: the card's live window, the reload push and
// its per-preset limit with the bounded marks, and the settings readers.
#include "overlay/game_host/connect/profile_card.h"

#include <gtest/gtest.h>

#include "../host_fixture.h"

namespace cv::overlay::game::test {
namespace {

// Passed in as the current time by the card and reload tests, so their windows can be checked to
// the millisecond without waiting.
constexpr std::uint64_t kCardNow = 1'700'000'000'000ULL;

// The window is 90,000 ms and includes its edge: an age of 90,000 is live, 90,001 is not. The
// times are unsigned, so for an update 5,000 ms ahead a plain now minus updated_at would wrap to a
// huge age; that case must still read as live.
TEST(ProfileCard, IsLiveWhileUpdatesAreRecent) {
  struct Case {
    const char* name;
    bool has_data;
    std::uint64_t updated_at;
    bool live;
  };
  const Case cases[] = {
      {"fresh", true, kCardNow - 1'000, true},
      {"at the edge", true, kCardNow - 90'000, true},
      {"one ms too old", true, kCardNow - 90'001, false},
      {"from the future", true, kCardNow + 5'000, true},
      {"no data", false, kCardNow, false},
      {"never updated", true, 0, false},
  };
  for (const Case& c : cases) {
    ProfileCard card;
    card.has_data = c.has_data;
    card.updated_at = c.updated_at;
    EXPECT_EQ(profile_card_json(card, kCardNow)["isLive"], c.live) << c.name;
  }
}

// Comparing the dumped text pins the order of the keys as well as their values. The card sets
// neither has_data nor updated_at, so isLive is false, and timestamp is the time passed in.
TEST(ProfileCard, JsonKeysInOrder) {
  ProfileCard card;
  card.unique_id = "streamer";
  card.nickname = "The Streamer";
  card.avatar_url = "https://example.invalid/a.png";
  card.verified = true;
  card.follower_count = 10;
  card.following_count = 2;
  card.viewer_count = 30;
  card.like_count = 400;
  card.last_follower = Json{{"name", "f"}};
  const Json out = profile_card_json(card, kCardNow);
  EXPECT_EQ(out.dump(),
            R"({"username":"streamer","nickname":"The Streamer","profilePictureUrl":"https://example.invalid/a.png",)"
            R"("verified":true,"followerCount":10,"followingCount":2,"viewerCount":30,"likeCount":400,)"
            R"("streamTitle":"","isLive":false,"timestamp":1700000000000,"lastFollower":{"name":"f"}})");
  EXPECT_TRUE(profile_card_json(ProfileCard{}, kCardNow)["lastFollower"].is_null());
}

// Marks at 0, 1,000, 2,000 and 3,000 ms fill the limit of four. A refused push must leave no mark:
// at 600,000 the first has expired and three remain, so the push passes, whereas counted refusals
// at 5,000 and 599,999 would still block it.
TEST(OverlayReload, FifthReloadWithinTheWindowIsNotPushed) {
  HostFixture host;
  auto& state = host.state();
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(push_overlay_reload(state, "s1", "p", kCardNow + i * 1000)) << i;
  EXPECT_FALSE(push_overlay_reload(state, "s1", "p", kCardNow + 5000));
  // Another preset has a limit of its own.
  EXPECT_TRUE(push_overlay_reload(state, "s2", "q", kCardNow + 5000));
  // The first mark leaves the window 600,000 ms after it was made.
  EXPECT_FALSE(push_overlay_reload(state, "s1", "p", kCardNow + 599'999));
  EXPECT_TRUE(push_overlay_reload(state, "s1", "p", kCardNow + 600'000));

  const auto emits = host.pages().take();
  // Six pushes went through, four plus one for "p" and one for "q", with two emits each. The
  // refused ones emit nothing.
  ASSERT_EQ(emits.size(), 12u);
  EXPECT_EQ(emits[0], (PageEmit{"socket:s1", "spinRoyale:serverPicks", Json{{"enabled", true}}}));
  EXPECT_EQ(emits[1], (PageEmit{"socket:s1", "overlay:reload", Json{{"reason", "update"}}}));
}

// All 300 presets are marked at the same moment, so none is stale yet and passing 256 alone drops
// nothing.
TEST(OverlayReload, ManyPresetsArePrunedOfStaleOnesThenCapped) {
  HostFixture host;
  auto& state = host.state();
  for (int i = 0; i < 300; ++i) push_overlay_reload(state, "s", "old" + std::to_string(i), kCardNow);
  EXPECT_EQ(state.overlay_reload_marks.size(), 300u);
  // Ten minutes on, the next insert finds more than 256 presets and drops the stale ones.
  push_overlay_reload(state, "s", "new", kCardNow + 600'000);
  EXPECT_EQ(state.overlay_reload_marks.size(), 1u);

  const std::size_t fresh = kReloadPresetsCap + 10;
  // Each preset is marked 1 ms after the one before, so which is oldest is never a tie once the
  // cap has to evict fresh ones.
  for (std::size_t i = 0; i < fresh; ++i) push_overlay_reload(state, "s", "f" + std::to_string(i), kCardNow + 600'001 + i);
  auto& marks = state.overlay_reload_marks;
  EXPECT_LE(marks.size(), kReloadPresetsCap + 1);
  EXPECT_EQ(marks.count("f" + std::to_string(fresh - 1)), 1u);
  EXPECT_EQ(marks.count("new"), 0u);  // reloaded longest ago
}

TEST(SettingsReaders, WithoutCountdown) {
  EXPECT_EQ(settings_without_countdown(Json::parse(R"({"a":1,"countdown":60,"b":2})")).dump(), R"({"a":1,"b":2})");
  // Values that are not objects come back unchanged, even a string that spells the key.
  for (const char* text : {R"({"a":1})", "null", "[1,2]", R"("countdown")", "5"}) {
    EXPECT_EQ(settings_without_countdown(Json::parse(text)), Json::parse(text)) << text;
  }
}

// Not JavaScript's rule: a filled array or object reads as false here. The string "0" is true,
// since only the empty string is false.
TEST(SettingsReaders, JsonTruthy) {
  struct Case {
    const char* json;
    bool truthy;
  };
  const Case cases[] = {
      {"true", true},   {"false", false}, {"1", true},    {"-3", true},    {"0", false},   {"0.0", false},
      {"0.5", true},    {"\"x\"", true},  {"\"\"", false}, {"\"0\"", true}, {"null", false}, {"[1]", false},
      {"{\"a\":1}", false}, {"18446744073709551615", true},
  };
  for (const Case& c : cases) {
    const Json value = Json::parse(c.json);
    EXPECT_EQ(json_truthy(&value), c.truthy) << c.json;
  }
  EXPECT_FALSE(json_truthy(nullptr));
}

}  // namespace
}  // namespace cv::overlay::game::test
