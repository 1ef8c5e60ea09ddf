// Any JSON value as a frame, and wrong types in every member the builders
// read, yields events or nothing: never an exception or a sanitizer report.
#include <gtest/gtest.h>

#include "common/json_reader.h"
#include "normalize/normalizer.h"

namespace {

using cv::Json;

// Each name is used as the frame's method, to send the odd values down a different path of the
// normalizer.
const char* const kMethods[] = {
    "WebcastChatMessage",          "WebcastGiftMessage",          "WebcastLikeMessage",
    "WebcastSocialMessage",        "WebcastMemberMessage",        "WebcastSubNotifyMessage",
    "WebcastFansEventMessage",     "WebcastEmoteChatMessage",     "WebcastRoomUserSeqMessage",
    "WebcastLiveIntroMessage",     "__live",                      "WebcastControlMessage",
    "WebcastEnvelopeMessage",      "WebcastPollMessage",          "WebcastRoomPinMessage",
    "WebcastBarrageMessage",       "WebcastOecLiveShoppingMessage", "WebcastGoalUpdateMessage",
    "WebcastInRoomBannerMessage",  "WebcastLinkMicBattle",        "WebcastLinkMicArmies",
    "WebcastLinkMicBattlePunishFinish", "SomethingElse",
};

// Values that stand in for every member: each JSON type, extremes, and the
// containers the builders look inside.
std::vector<Json> odd_values() {
  // The texts include the largest unsigned and the smallest signed 64-bit integers, and 1e300,
  // which fits no integer type. Strings such as "  12  " look like numbers only after trimming.
  std::vector<Json> values;
  for (const char* text : {"null", "true", "0", "-1", "1", "3", "10", "19", "1.5", "-1e300", "1e300",
                           "18446744073709551615", "-9223372036854775808", "\"\"", "\"0\"", "\"x\"",
                           "\"  12  \"", "\"ttlive_superFan follow share\"", "[]", "[null]", "[[1,2]]",
                           "[\"a\", 1]", "{}", "{\"a\": null}"}) {
    // The parse result is used unchecked, so a text added above must be valid JSON.
    values.push_back(*cv::json::parse(text));
  }
  return values;
}

// Member names are not tied to a method: the test below tries each of them with each method, so a
// new name here multiplies the number of frames.
const char* const kMembers[] = {
    "user", "gift", "common", "repeatCount", "repeatEnd", "groupId", "emotesList", "emoteList", "total",
    "cu", "ranks", "envelopeInfo", "endContent", "startContent", "chatMessage", "content", "userGradeParam",
    "fansLevelParam", "popProduct", "goal", "dataMap", "data", "anchorsInfoList", "anchorInfoMap",
    "anchors_info", "armiesMap", "armies", "teamArmiesList", "battleSettings", "triggerReason", "toUser",
    "userIdentity", "sender", "eventType", "action", "businessType", "pollBasicInfo",
};

// The value is first the whole frame, then the payload and the other members of a frame that has a
// proper method. Room and gift state last for the whole test, so whatever one bad frame leaves
// behind is there when the next one is handled.
TEST(BadInput, AnyValueAsFrameOrPayload) {
  cv::StudioRoomState room;
  cv::GiftStreakState gifts;
  const auto values = odd_values();
  for (const Json& value : values) {
    EXPECT_NO_THROW(cv::normalize_webcast_message(value, room, gifts, 1));
    for (const char* method : kMethods) {
      Json frame = {{"method", method}, {"payload", value}, {"msgId", value}, {"selfEcho", value},
                    {"payloadAsU8", value}};
      EXPECT_NO_THROW(cv::normalize_webcast_message(frame, room, gifts, 2)) << method;
    }
  }
}

TEST(BadInput, WrongTypesInEveryMember) {
  cv::StudioRoomState room;
  cv::GiftStreakState gifts;
  const auto values = odd_values();
  // Time moves on by 700 with each call, so the state shared by these frames sees a clock that
  // does not go back or stand still.
  std::uint64_t now = 0;
  for (const char* method : kMethods) {
    for (const char* member : kMembers) {
      for (const Json& value : values) {
        Json payload = {{member, value}};
        // The same value one level further down, where builders read records.
        Json nested = {{"user", {{member, value}}}, {"gift", {{member, value}}}, {"common", {{member, value}}},
                       {member, {{"user", value}, {"urlListList", value}, {"displayType", value}}}};
        // Both shapes are needed: the first puts the value directly in the payload, the second
        // keeps the outer records as objects so that the wrong type is met only inside them.
        for (const Json& p : {payload, nested}) {
          Json frame = {{"method", method}, {"payload", p}};
          EXPECT_NO_THROW(cv::normalize_webcast_message(frame, room, gifts, now += 700)) << method << " " << member;
        }
      }
    }
  }
}

// The payload is 100 arrays inside each other. It must get through the parser, which the assertion
// checks before the result is used, and then give no events.
TEST(BadInput, DeepNestingAndHugeValues) {
  std::string deep = R"({"method": "WebcastInRoomBannerMessage", "payload": )";
  for (int i = 0; i < 100; ++i) deep += "[";
  for (int i = 0; i < 100; ++i) deep += "]";
  deep += "}";
  cv::StudioRoomState room;
  cv::GiftStreakState gifts;
  auto frame = cv::json::parse(deep);
  ASSERT_TRUE(frame);
  EXPECT_TRUE(cv::normalize_webcast_message(*frame, room, gifts, 1).empty());

  // Numbers beyond the integer range come both as JSON numbers and as strings, since the two may
  // be converted in different ways; the user id is a string of 100,000 digits.
  Json huge = {{"method", "WebcastGiftMessage"},
               {"msgId", "-9223372036854775808"},
               {"payload",
                {{"repeatCount", 1e300}, {"groupId", "18446744073709551615"}, {"giftId", -1e300},
                 {"user", {{"id", std::string(100000, '7')}}}}}};
  // The time is the largest 64-bit value, so adding anything to it wraps around.
  EXPECT_NO_THROW(cv::normalize_webcast_message(huge, room, gifts, ~0ull));
}

}  // namespace
