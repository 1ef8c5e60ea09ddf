// The bounded per-room memories: role sets and level memory stay at 5,000
// entries, oldest first out, and the user key rules decide who is remembered.
#include <gtest/gtest.h>

#include <string>

#include "common/json_reader.h"
#include "normalize/user_fields.h"

namespace {

using cv::Json;
using cv::StudioRoomState;
using namespace cv::norm;

// The id is stored as text because user_attributes does not read numeric ids.
Json user_with_id(const std::string& id, std::int64_t gifter_level) {
  Json user = Json::object();
  user["id"] = id;
  user["payGrade"] = {{"level", gifter_level}};
  return user;
}

TEST(BoundedSeenSet, EvictsTheOldestBeyondCapacity) {
  cv::BoundedSeenSet set;
  // The bound is inclusive, so this inserts kCapacity + 1 distinct values, and exactly one, the
  // oldest "0", has to leave.
  for (std::size_t i = 0; i <= cv::BoundedSeenSet::kCapacity; ++i) set.insert(std::to_string(i));
  EXPECT_EQ(set.size(), cv::BoundedSeenSet::kCapacity);
  EXPECT_FALSE(set.contains("0"));
  EXPECT_TRUE(set.contains("1"));
  set.insert("1");  // already present: no change, no eviction
  EXPECT_TRUE(set.contains("1"));
  EXPECT_EQ(set.size(), cv::BoundedSeenSet::kCapacity);
}

TEST(LevelMemory, KeepsTheHighestLevelsAndStaysBounded) {
  StudioRoomState room;
  // A lower level, or a message with no level at all, does not bring the remembered 7 down.
  EXPECT_EQ(user_attributes(user_with_id("1", 7), room, nullptr).gifter_level, 7);
  EXPECT_EQ(user_attributes(user_with_id("1", 3), room, nullptr).gifter_level, 7);
  EXPECT_EQ(user_attributes(*cv::json::parse(R"({"id": "1"})"), room, nullptr).gifter_level, 7);

  // The ids run from 2 to kMaxLevelKeys + 1, which is kMaxLevelKeys new users on top of user 1.
  // That is one too many, so user 1 is evicted and user 2 becomes the oldest.
  for (int i = 2; i <= static_cast<int>(StudioRoomState::kMaxLevelKeys) + 1; ++i) {
    user_attributes(user_with_id(std::to_string(i), 1), room, nullptr);
  }
  EXPECT_EQ(room.level_memory.size(), StudioRoomState::kMaxLevelKeys);
  // The map and the order list must stay the same size: eviction goes by the order list, so a key
  // held in only one of them would break the bound.
  EXPECT_EQ(room.level_key_order.size(), StudioRoomState::kMaxLevelKeys);
  EXPECT_FALSE(room.level_memory.contains("id:1"));
  EXPECT_TRUE(room.level_memory.contains("id:2"));
  // Users with nothing to remember take no slot.
  user_attributes(*cv::json::parse(R"({"id": "zero"})"), room, nullptr);
  EXPECT_FALSE(room.level_memory.contains("id:zero"));
}

TEST(UserKey, HandlesAreFoldedAndOnlyPlainAsciiIsRemembered) {
  struct Case {
    const char* user;
    const char* memory_key;  // nullptr: nothing remembered
  };
  // The id is trimmed and used first. "0" counts as no id, so the handle takes over, losing its
  // leading @ signs and its capitals. An empty displayId is skipped in favour of the next handle
  // field. U+212A, the Kelvin sign, folds to a plain k and so passes the ASCII rule, which é fails
  // even after folding.
  const Case cases[] = {
      {R"({"id": " 42 "})", "id:42"},
      {R"({"id": "0", "uniqueId": "@@Mixed.Case_9"})", "handle:mixed.case_9"},
      {R"({"displayId": "", "uniqueId": "first", "unique_id": "second"})", "handle:first"},
      {R"({"uniqueId": "\u212Aelvin"})", "handle:kelvin"},  // folds to ASCII
      {R"({"uniqueId": "caf\u00e9"})", nullptr},
      {R"({"uniqueId": "has space"})", nullptr},
      {R"({"uniqueId": "@0"})", nullptr},
      {R"({"id": 42})", nullptr},  // numeric ids are not read
  };
  for (const Case& c : cases) {
    StudioRoomState room;
    Json user = *cv::json::parse(c.user);
    // The level gives each user something worth remembering, so an empty memory below can only
    // mean that the key was refused.
    user["payGrade"] = {{"level", 1}};
    user_attributes(user, room, nullptr);
    if (c.memory_key) {
      EXPECT_TRUE(room.level_memory.contains(c.memory_key)) << c.user;
    } else {
      EXPECT_TRUE(room.level_memory.empty()) << c.user;
    }
  }
}

TEST(UserAttributes, ReadsBadgesRecordsAndAnchorFlags) {
  StudioRoomState room;
  const Json user = *cv::json::parse(R"({
    "id": "9",
    "badgeListList": [
      {"sceneType": 1},
      {"sceneType": 4, "privilegeLogExtra": {"level": " 3 "}},
      {"sceneType": 7, "privilegeLogExtra": {"level": "5"}},
      {"sceneType": "8", "privilegeLogExtra": {"level": 30}},
      {"sceneType": 10, "privilegeLogExtra": {"level": "-2"}}
    ],
    "fansClub": {"data": {"level": 4}, "preferData": {"a": {"level": 6}, "b": {"level": "x"}}},
    "fansClubInfo": {"fansLevel": 2},
    "payGrade": {"level": -9},
    "followInfo": {"followStatus": 2}
  })");
  // The subscriber level is the 5 of the sceneType 7 badge, not the 3 of the sceneType 4 one. The
  // gifter level stays 0 because its badge level is a number and the payGrade level is negative.
  UserAttributes a = user_attributes(user, room, nullptr);
  EXPECT_TRUE(a.is_moderator);
  EXPECT_TRUE(a.is_subscriber);
  EXPECT_EQ(a.subscriber_level, 5);
  EXPECT_EQ(a.gifter_level, 0);  // a level that is not a text counts as none
  EXPECT_TRUE(a.is_fan_club_member);
  // The highest record wins: 6 from preferData, over 4 in data and 2 in fansClubInfo. The
  // unreadable "x" beside it does not spoil the result.
  EXPECT_EQ(a.fan_club_level, 6);
  EXPECT_TRUE(a.is_follower);

  const Json flags = *cv::json::parse(R"({"isSubscriberOfAnchor": true, "isFollowerOfAnchor": true})");
  StudioRoomState other;
  // The flags come in as a separate argument while the user carries nothing but an id. The role
  // they grant is also stored in the room's subscriber set.
  UserAttributes b = user_attributes(*cv::json::parse(R"({"id": "x"})"), other, &flags);
  EXPECT_TRUE(b.is_subscriber);
  EXPECT_TRUE(b.is_follower);
  EXPECT_FALSE(b.is_moderator);
  EXPECT_TRUE(other.subscribers.contains("x"));
}

}  // namespace
