// Gift-streak memory rules that fixtures cannot show well: the dedupe key
// forms, pruning of the recent keys, and totals that would overflow.
#include <gtest/gtest.h>

#include <limits>

#include "common/json_reader.h"
#include "normalize/gift_events.h"
#include "normalize/normalizer.h"

namespace {

using cv::Json;

Json gift_frame(std::int64_t gift_id, const std::string& msg_id, std::int64_t type) {
  Json frame = *cv::json::parse(R"({"method": "WebcastGiftMessage", "payload": {
      "user": {"id": "u1", "uniqueId": "one"}, "repeatCount": 1, "gift": {"diamondCount": 1}}})");
  frame["msgId"] = msg_id;
  frame["payload"]["gift"]["id"] = gift_id;
  frame["payload"]["gift"]["type"] = type;
  return frame;
}

TEST(GiftDedupeKey, Forms) {
  using cv::norm::gift_dedupe_key;
  EXPECT_EQ(gift_dedupe_key(5, "u", 9, 3, 2, true, false), "5_u_m:9");
  EXPECT_EQ(gift_dedupe_key(5, "u", -9, 3, 2, true, true), "5_u_m:-9");
  EXPECT_EQ(gift_dedupe_key(5, "u", 0, 3, 2, true, false), "5_u_g:3:c:2:end:1");
  EXPECT_EQ(gift_dedupe_key(5, "u", 0, 18446744073709551615ull, 2, false, false),
            "5_u_g:18446744073709551615:c:2:end:0");
  EXPECT_EQ(gift_dedupe_key(5, "u", 0, 3, 2, false, true), "5_u_g:3");
  EXPECT_EQ(gift_dedupe_key(5, "u", 0, 0, 2, false, true), std::nullopt);
  EXPECT_EQ(gift_dedupe_key(0, "u", 9, 3, 2, false, true), std::nullopt);
  EXPECT_EQ(gift_dedupe_key(5, "", 9, 3, 2, false, true), std::nullopt);
}

TEST(GiftRecentKeys, PrunedOnlyWhenLargeAndAtMostOncePerSecond) {
  cv::StudioRoomState room;
  cv::GiftStreakState gifts;
  // 4,097 plain gifts with distinct message ids, each remembered for 2.5 s.
  for (int i = 1; i <= 4097; ++i) {
    EXPECT_EQ(cv::normalize_webcast_message(gift_frame(7, std::to_string(i), 0), room, gifts, 10'000).size(), 1u);
  }
  EXPECT_EQ(gifts.recent_keys.size(), 4097u);
  // Still live at 12,000 ms: nothing expires, but the prune time moves on.
  cv::normalize_webcast_message(gift_frame(7, "5000", 0), room, gifts, 12'000);
  EXPECT_EQ(gifts.recent_keys.size(), 4098u);
  EXPECT_EQ(gifts.last_prune_ms, 12'000u);
  // Expired by 12,600 ms, but less than a second since the last prune.
  cv::normalize_webcast_message(gift_frame(7, "5001", 0), room, gifts, 12'600);
  EXPECT_EQ(gifts.recent_keys.size(), 4099u);
  // A second later every key whose expiry has passed goes; two live ones
  // stay and the new one joins them.
  cv::normalize_webcast_message(gift_frame(7, "5002", 0), room, gifts, 13'000);
  EXPECT_EQ(gifts.recent_keys.size(), 3u);
}

TEST(GiftTotals, SaturateInsteadOfWrapping) {
  cv::StudioRoomState room;
  cv::GiftStreakState gifts;
  Json frame = gift_frame(7, "1", 1);
  frame["payload"]["gift"]["diamondCount"] = std::numeric_limits<std::int64_t>::max();
  frame["payload"]["repeatCount"] = 3;
  frame["payload"]["repeatEnd"] = 1;
  auto events = cv::normalize_webcast_message(frame, room, gifts, 1);
  ASSERT_EQ(events.size(), 1u);
  const Json& data = events[0].data;
  EXPECT_EQ(data["totalCoins"], std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(data["deltaCoins"], std::numeric_limits<std::int64_t>::max());

  frame["msgId"] = "2";
  frame["payload"]["gift"]["diamondCount"] = -1e300;
  events = cv::normalize_webcast_message(frame, room, gifts, 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].data["diamondCount"], std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(events[0].data["totalCoins"], std::numeric_limits<std::int64_t>::min());
}

TEST(GiftStreaks, ClockGoingBackCountsAsNoTimePassed) {
  cv::StudioRoomState room;
  cv::GiftStreakState gifts;
  Json frame = gift_frame(7, "0", 1);
  frame["payload"]["groupId"] = "5";
  frame["payload"]["repeatCount"] = 4;
  cv::normalize_webcast_message(frame, room, gifts, 50'000);
  // A new first tick of the same group, stamped before the open one: still
  // within the resume window, so the 4 units already counted are kept.
  frame["payload"]["repeatCount"] = 1;
  auto events = cv::normalize_webcast_message(frame, room, gifts, 40'000);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "giftStreaming");
}

}  // namespace
