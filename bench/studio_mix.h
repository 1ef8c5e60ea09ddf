// A busy room's mix of studio frames (chat, likes, joins, gift streak
// ticks, viewer counts, battle armies), shared by the benchmarks that time
// what the connector does with each frame.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/json_reader.h"
#include "normalize/normalizer.h"

namespace cv::bench {

inline const std::string kUser = R"({"id":"68123456789012345)" "%U" R"(","displayId":"viewer_%U","nickname":"Viewer %U \ud83c\udf39",)"
    R"("secUid":"MS4wLjABAAAAv7iSuuXDJGDvJkmH_vz1qkDZYo1apxgzaxdBSeIuPiM",)"
    R"("avatarThumb":{"urlListList":["https://p16-sign.example/tos-useast2a-avt-0068/7d9c0f0a3b~c5_100x100.webp",)"
    R"("https://p16-sign.example/tos-useast2a-avt-0068/7d9c0f0a3b~c5_100x100.jpeg"]},)"
    R"("followInfo":{"followStatus":1,"followerCount":12},)"
    R"("badgeListList":[{"sceneType":8,"privilegeLogExtra":{"level":"12","privilegeId":"7138"}},)"
    R"({"sceneType":10,"privilegeLogExtra":{"level":"3"}}],"payGrade":{"level":12},)"
    R"("fansClub":{"data":{"level":3,"userFansClubStatus":1}}})";

inline std::string user(int n) {
  std::string out = kUser;
  const std::string id = std::to_string(n);
  for (std::size_t at; (at = out.find("%U")) != std::string::npos;) out.replace(at, 2, id);
  return out;
}

inline std::string common(long long msg_id) {
  return R"({"method":"x","msgId":")" + std::to_string(msg_id) +
         R"(","roomId":"7312345678901234567","createTime":"1702487361234","describe":"x"})";
}

// One round of the mix; `round` varies message ids and users so gift ticks
// and dedupe windows behave as in a live room.
inline std::vector<std::string> mix(int round) {
  const long long base = 7312000000000000000LL + round * 100LL;
  const std::string u1 = user(round % 50);
  const std::string u2 = user(round % 50 + 100);
  std::vector<std::string> frames;
  frames.push_back(R"({"method":"WebcastChatMessage","msgId":")" + std::to_string(base + 1) +
                   R"(","payload":{"common":)" + common(base + 1) + R"(,"user":)" + u1 +
                   R"(,"content":"hello from the chat, how is everyone doing tonight?","userIdentity":)"
                   R"({"isFollowerOfAnchor":true},"emotesList":[]}})");
  for (int i = 0; i < 2; ++i) {
    frames.push_back(R"({"method":"WebcastLikeMessage","msgId":")" + std::to_string(base + 2 + i) +
                     R"(","payload":{"common":)" + common(base + 2 + i) + R"(,"user":)" + u2 +
                     R"(,"count":15,"total":")" + std::to_string(120000 + round) + R"("}})");
  }
  frames.push_back(R"({"method":"WebcastMemberMessage","msgId":")" + std::to_string(base + 4) +
                   R"(","payload":{"common":)" + common(base + 4) + R"(,"user":)" + u2 +
                   R"(,"action":1,"memberCount":2431,"isTopUser":false}})");
  for (int repeat = 1; repeat <= 4; ++repeat) {
    const bool end = repeat == 4;
    frames.push_back(R"({"method":"WebcastGiftMessage","msgId":")" + std::to_string(base + 10 + repeat) +
                     R"(","payload":{"common":)" + common(base + 10 + repeat) + R"(,"user":)" + u1 +
                     R"(,"gift":{"id":5655,"name":"Rose","type":1,"diamondCount":1,"describe":"sent Rose",)"
                     R"("image":{"urlListList":["https://p16-webcast.example/img/rose~tplv-obj.png"]}},)"
                     R"("repeatCount":)" + std::to_string(end ? 3 : repeat) + R"(,"repeatEnd":)" + (end ? "1" : "0") +
                     R"(,"groupId":"1702487361234","toUser":{"userId":"6900000000000000001","nickname":"host"}}})");
  }
  frames.push_back(R"({"method":"WebcastRoomUserSeqMessage","msgId":")" + std::to_string(base + 20) +
                   R"(","payload":{"common":)" + common(base + 20) +
                   R"(,"total":"2431","totalUser":9120,"ranksList":[{"user":)" + u1 + R"(,"score":"1200"},{"user":)" +
                   u2 + R"(,"coinCount":300}]}})");
  frames.push_back(R"({"method":"WebcastLinkMicArmies","msgId":")" + std::to_string(base + 21) +
                   R"(","payload":{"common":)" + common(base + 21) +
                   R"(,"battleId":"7312999999999999999","battleStatus":1,"armiesMap":[)"
                   R"(["6900000000000000001",{"hostScore":"1200","userArmiesList":[{"userId":"6812345678901234501",)"
                   R"("nickname":"fan one","avatarThumb":{"urlList":["https://p16.example/a.webp"]},"score":"900",)"
                   R"("diamondScore":"900"}]}],["6900000000000000002",{"hostScore":"800","userArmiesList":[]}]]}})");
  return frames;
}

struct Mix {
  std::vector<std::string> texts;
  std::vector<cv::Json> frames;
  std::size_t bytes = 0;
};

inline Mix make_mix(int rounds) {
  Mix out;
  for (int round = 0; round < rounds; ++round) {
    for (std::string& text : mix(round)) {
      out.frames.push_back(*cv::json::parse(text));
      out.bytes += text.size();
      out.texts.push_back(std::move(text));
    }
  }
  return out;
}

// Texts: enough rounds that a message id comes back only after its dedupe
// window (60 s at one frame every 50 ms).
inline constexpr std::uint64_t kFrameGapMs = 50;
inline const Mix& texts() {
  static const Mix m = make_mix(200);
  return m;
}

// Parsed frames: the connector normalises a frame right after parsing it,
// while it is in cache, so this set is kept small enough to stay cached; the
// clock steps far enough per frame that ids still come back only after
// their window.
inline constexpr std::uint64_t kParsedFrameGapMs = 1'300;
inline const Mix& parsed() {
  static const Mix m = make_mix(5);
  return m;
}

// The normaliser over the parsed mix, one frame per iteration: the loop every
// bench that compares itself with normalisation runs in the same process.
inline void normalize_parsed(benchmark::State& state) {
  const Mix& m = parsed();
  cv::StudioRoomState room;
  cv::GiftStreakState gifts;
  std::uint64_t now = 1'700'000'000'000;
  std::size_t i = 0;
  for (auto _ : state) {
    auto events = cv::normalize_webcast_message(m.frames[i], room, gifts, now += kParsedFrameGapMs);
    benchmark::DoNotOptimize(events.data());
    if (++i == m.frames.size()) i = 0;
  }
}

}  // namespace cv::bench
