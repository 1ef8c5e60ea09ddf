// Live events into the game host: which events reach the pages and how, the
// last-event records with their dedupe, and the profile card's counts.
#include "overlay/game_host/live/live_intake.h"

#include <gtest/gtest.h>

#include "../host_fixture.h"

namespace cv::overlay::game::test {
namespace {

// Drives handle_live_event with JSON text and checks two results: the emits queued for the pages,
// in order, and the profile card kept in the host state. Each test works on its own HostFixture,
// but within a test the state carries over from one event to the next. Dedupe, running counts and
// room changes are tested by sending several events in a row.
class LiveIntake : public ::testing::Test {
 protected:
  // Runs the handler to its end, then drains the page emits, so a call returns only what its own
  // event caused. Tests that look only at the card ignore the result.
  std::vector<PageEmit> take(const char* name, const char* data) {
    host_.run(handle_live_event(host_.state(), LiveEvent{name, Json::parse(data)}));
    return host_.pages().take();
  }
  // Joins target and event name into one string, so a single comparison checks recipients, names
  // and order together.
  std::vector<std::string> events(const std::vector<PageEmit>& emits) {
    std::vector<std::string> out;
    for (const auto& e : emits) out.push_back(e.target + " " + e.event);
    return out;
  }
  // Returns a copy, so call it again after each event; a test that wants to change the card must
  // go through host_.state().
  ProfileCard card() { return host_.state().profile_card; }

  HostFixture host_{kT0};
};

TEST(GiftRelay, StreakEndFlag) {
  struct Case {
    const char* gift;
    bool streak_end;
  };
  // Only giftType 1, as number or string, can be in mid-streak, and then repeatEnd decides by
  // truthiness: missing, false, 0 and "" are false, while the non-empty string "false" counts as
  // true. Other types, 1.5 and a missing one included, always end the streak.
  const std::vector<Case> cases = {
      {R"({"giftType":1,"repeatEnd":false})", false},
      {R"({"giftType":1})", false},
      {R"({"giftType":"1","repeatEnd":0})", false},
      {R"({"giftType":1,"repeatEnd":""})", false},
      {R"({"giftType":1,"repeatEnd":"1"})", true},
      {R"({"giftType":1,"repeatEnd":1})", true},
      {R"({"giftType":1,"repeatEnd":true})", true},
      {R"({"giftType":1,"repeatEnd":"false"})", true},
      {R"({"giftType":2})", true},
      {R"({"giftType":"2","repeatEnd":false})", true},
      {R"({"giftType":1.5,"repeatEnd":false})", true},
      {R"({})", true},
  };
  for (const Case& c : cases) {
    Json relayed = gift_relay_payload(Json::parse(c.gift));
    EXPECT_EQ(relayed["isStreakEnd"], c.streak_end) << c.gift;
    EXPECT_FALSE(relayed.contains("giftType")) << c.gift;
    EXPECT_FALSE(relayed.contains("repeatEnd")) << c.gift;
  }
  // Comparing the dumped text also pins the key order: the kept fields first, then isStreakEnd.
  EXPECT_EQ(gift_relay_payload(Json::parse(R"({"a":1,"giftType":1,"b":2,"repeatEnd":true})")).dump(),
            R"({"a":1,"b":2,"isStreakEnd":true})");
  // A payload that is not an object comes back unchanged, with no flag added.
  EXPECT_EQ(gift_relay_payload(Json::parse("[1]")), Json::parse("[1]"));
}

TEST_F(LiveIntake, AGiftIsRecordedThenRelayed) {
  auto emits = take("gift", R"({"userId":"u1","uniqueId":"fan","nickname":"Fan","giftType":2,"diamondCount":1})");
  // For a gift the records go out before the relayed event; for follow, subscribe and share the
  // relayed event leads.
  EXPECT_EQ(events(emits), (std::vector<std::string>{"all-sr:q lastGifter", "all-sr:q lastEvent", "all-sr:q gift"}));
  EXPECT_EQ(emits[0].payload["user"],
            Json::parse(R"({"uniqueId":"fan","userId":"u1","nickname":"Fan","profilePictureUrl":""})"));
  // Both records describe one event, so they must carry the same time.
  EXPECT_EQ(emits[0].payload["timestamp"], emits[1].payload["timestamp"]);
  EXPECT_EQ(emits[1].payload["kind"], "lastGifter");
  EXPECT_EQ(emits[2].payload["isStreakEnd"], true);
  EXPECT_TRUE(card().has_data) << "a gift shows the stream as live";

  // The same gifter within five minutes is not shown again; the gift still is.
  EXPECT_EQ(events(take("gift", R"({"userId":"u1","giftType":2})")), (std::vector<std::string>{"all-sr:q gift"}));
}

// With neither userId nor uniqueId there is nothing to tell one sender from another. A nickname
// alone must not serve as the dedupe key, so the second identical gift is recorded again.
TEST_F(LiveIntake, AnonymousRecordsAreNeverDeduplicated) {
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(events(take("gift", R"({"nickname":"someone"})")),
              (std::vector<std::string>{"all-sr:q lastGifter", "all-sr:q lastEvent", "all-sr:q gift"}));
  }
}

TEST_F(LiveIntake, TheUserObjectWinsOverTheEvent) {
  auto emits = take("follow", R"({"uniqueId":"outer","nickname":"Outer","user":{"uniqueId":"inner","nickname":""}})");
  ASSERT_EQ(emits.size(), 3u);
  EXPECT_EQ(emits[1].event, "lastFollower");
  // The empty inner nickname falls back to the inner uniqueId, not to "Outer", and the missing
  // userId is filled the same way. This keeps two identities from being mixed in one record.
  EXPECT_EQ(emits[1].payload["user"],
            Json::parse(R"({"uniqueId":"inner","userId":"inner","nickname":"inner","profilePictureUrl":""})"));
}

TEST_F(LiveIntake, FollowsCountEveryTimeAndShowOnce) {
  EXPECT_EQ(events(take("follow", R"({"uniqueId":"amy","nickname":"Amy","profilePictureUrl":"p"})")),
            (std::vector<std::string>{"all-sr:q follow", "all-sr:q lastFollower", "all-sr:q lastEvent"}));
  EXPECT_EQ(events(take("follow", R"({"uniqueId":"amy","nickname":"Amy"})")),
            (std::vector<std::string>{"all-sr:q follow"}));
  // Dedupe holds back only the record emits. The card still takes in the second follow, which
  // raises the count to 2 and replaces the stored follower, so the earlier picture "p" gives way
  // to an empty one.
  EXPECT_EQ(card().follower_count, 2);
  ASSERT_TRUE(card().last_follower);
  EXPECT_EQ((*card().last_follower)["uniqueId"], "amy");
  EXPECT_EQ((*card().last_follower)["profilePictureUrl"], "");
}

TEST_F(LiveIntake, SubscriptionDetailsTravelWithTheRecord) {
  auto emits = take("subscribe", R"({"uniqueId":"sub","monthsSubscribed":3,"user":{"subType":9}})");
  ASSERT_EQ(emits.size(), 3u);
  EXPECT_EQ(emits[0].event, "subscribe");
  EXPECT_EQ(emits[1].payload["monthsSubscribed"], 3);
  EXPECT_EQ(emits[2].payload["monthsSubscribed"], 3);
  EXPECT_FALSE(emits[1].payload.contains("subType")) << "read from the event, not the user";
}

TEST_F(LiveIntake, LikesKeepTheLargerTotal) {
  host_.state().profile_card.like_count = 120;
  struct Step {
    const char* like;
    std::int64_t count;
  };
  // Each result is the larger of the reported total and the current count plus likeCount, which
  // defaults to 1. After 500, a total of 400 with 15 likes gives 515, and an empty event gives
  // 516. A null totalLikes still hides totalLikeCount, so 900 becomes 901 and not 2000; a negative
  // likeCount adds nothing.
  for (const Step& s : {Step{R"({"totalLikes":500})", 500}, Step{R"({"totalLikes":400,"likeCount":15})", 515},
                        Step{R"({})", 516}, Step{R"({"likeCount":0})", 516}, Step{R"({"totalLikeCount":"900"})", 900},
                        Step{R"({"totalLikes":null,"totalLikeCount":2000})", 901},
                        Step{R"({"likeCount":-4})", 901}}) {
    // Only the first emit is compared, so whatever follows the relayed like does not affect this
    // test.
    EXPECT_EQ(events(take("like", s.like)).front(), "all-sr:q like") << s.like;
    EXPECT_EQ(card().like_count, s.count) << s.like;
  }
}

TEST_F(LiveIntake, ViewerCountsAndStreamStarts) {
  take("viewerCount", R"({"viewerCount":40})");
  take("viewerCount", R"({"viewerCount":-1})");
  take("viewerCount", R"({"viewerCount":4.5})");
  // Negative and fractional counts are ignored, leaving the last good value of 40.
  EXPECT_EQ(card().viewer_count, 40);
  take("like", R"({"totalLikes":10})");

  auto emits = take("streamStart", R"({"roomId":"r1"})");
  EXPECT_EQ(events(emits), (std::vector<std::string>{"all-sr:q streamStart", "room:tiktokcard tiktokCard:snapshot"}));
  EXPECT_EQ(card().room_id, "r1");
  // Moving to a new room drops the 10 likes counted before it.
  EXPECT_EQ(card().like_count, 0);
  take("viewerCount", R"({"viewerCount":"12"})");
  take("like", R"({"totalLikes":10})");
  take("streamStart", R"({"roomId":"r1"})");
  EXPECT_EQ(card().viewer_count, 12) << "the same room keeps its counts";
  EXPECT_EQ(card().like_count, 10);
  // An empty roomId clears the stored room, and since that differs from "r1" the counts start
  // again from zero.
  take("streamStart", R"({"roomId":""})");
  EXPECT_EQ(card().room_id, std::nullopt);
  EXPECT_EQ(card().viewer_count, 0);
}

TEST_F(LiveIntake, StreamEndIsRelayedOnly) {
  EXPECT_EQ(events(take("streamEnd", R"({"uniqueId":"x"})")), (std::vector<std::string>{"all-sr:q streamEnd"}));
  EXPECT_EQ(events(take("member", R"({"uniqueId":"x"})")), (std::vector<std::string>{"all-sr:q member"}));
  // Neither streamEnd nor member marks the card as having data, whereas a gift does.
  EXPECT_FALSE(card().has_data);
  EXPECT_EQ(events(take("share", R"({"uniqueId":"x"})")),
            (std::vector<std::string>{"all-sr:q share", "all-sr:q lastSharer", "all-sr:q lastEvent"}));
}

TEST_F(LiveIntake, UnknownEventsDoNothing) {
  // Names must match exactly, case included: "Gift" is not "gift".
  for (const char* name : {"emote", "envelope", "Gift", ""}) EXPECT_TRUE(take(name, R"({"uniqueId":"x"})").empty());
  EXPECT_TRUE(host_.host_messages().empty());
  EXPECT_FALSE(card().has_data);
}

TEST_F(LiveIntake, ProfileFillsTheCard) {
  auto emits = take("profile", R"({"uniqueId":"  StreamerX ","nickname":"","profilePictureUrl":"av",
                                   "verified":true,"followerCount":1200,"followingCount":-3})");
  ASSERT_EQ(emits.size(), 1u);
  EXPECT_EQ(emits[0].target, "room:tiktokcard");
  EXPECT_EQ(emits[0].event, "tiktokCard:snapshot");
  // The name is trimmed and lowercased before it is stored.
  EXPECT_EQ(emits[0].payload["username"], "streamerx");
  EXPECT_EQ(emits[0].payload["followerCount"], 1200);
  EXPECT_EQ(emits[0].payload["followingCount"], 0);
  EXPECT_EQ(emits[0].payload["verified"], true);
  EXPECT_EQ(emits[0].payload["isLive"], true);
  // A name that is blank after trimming does not overwrite the stored one.
  take("profile", R"({"uniqueId":"  ","verified":"yes"})");
  EXPECT_EQ(card().unique_id, "streamerx");
  EXPECT_TRUE(card().verified);
}

TEST_F(LiveIntake, BadEventDataIsHarmless) {
  for (const char* name : {"gift", "chat", "like", "follow", "subscribe", "streamStart", "profile", "linkMicBattle",
                           "linkMicArmies", "vouchReceived", "admin:popup"}) {
    // Valid JSON that is not an object goes to each handler. No outcome is compared; the test is
    // that all 44 calls return.
    for (const char* data : {"null", "[1,2]", "\"text\"", "7"}) take(name, data);
  }
  SUCCEED();
}

TEST(LastEventKeys, AgeOutAndStayBounded) {
  constexpr std::uint64_t kFiveMinutes = 300'000;
  ByKey<std::uint64_t> keys;
  EXPECT_TRUE(note_last_event_key(keys, "lastLiker:a", kT0));
  // A refused key does not restart its five minutes: this try at 299,999 ms is refused, yet the
  // one at exactly 300,000 ms passes, counted from the first note.
  EXPECT_FALSE(note_last_event_key(keys, "lastLiker:a", kT0 + kFiveMinutes - 1));
  // The record kind is part of the key, so the same user can appear under another kind at once.
  EXPECT_TRUE(note_last_event_key(keys, "lastSharer:a", kT0));
  EXPECT_TRUE(note_last_event_key(keys, "lastLiker:a", kT0 + kFiveMinutes));

  for (std::size_t i = 0; i < kLastEventKeysCap + 50; ++i) note_last_event_key(keys, "k" + std::to_string(i), kT0 + i);
  EXPECT_LE(keys.size(), kLastEventKeysCap);
  // The newest key must survive the trimming, or its next repeat would be shown again.
  EXPECT_TRUE(keys.contains("k" + std::to_string(kLastEventKeysCap + 49)));
  // Past the sweep size, keys older than the dedupe time go on insert.
  for (std::size_t i = 0; i < 1'024; ++i) note_last_event_key(keys, "n" + std::to_string(i), kT0 + 2 * kFiveMinutes);
  EXPECT_LE(keys.size(), 1'024u);
}

}  // namespace
}  // namespace cv::overlay::game::test
