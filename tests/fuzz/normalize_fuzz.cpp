// libFuzzer target for the live-message normaliser. Each input line is one
// frame for a fresh pair of state records (so streaks, dedupe windows and
// room memory see sequences); a line that is not JSON is planted as raw
// text in every member the builders read as text or as a key, which reaches
// ill-formed UTF-8 the JSON reader would refuse. Every event must write out
// as JSON that reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "normalize/normalizer.h"

namespace {

using cv::Json;

Json planted_frame(const std::string& text) {
  Json badge = {{"sceneType", 4}, {"privilegeLogExtra", {{"level", text}}}};
  Json user = {{"id", text}, {"uniqueId", text}, {"nickname", text}};
  user["avatarThumb"]["urlList"] = Json::array({text});
  user["badgeListList"] = Json::array({badge});

  Json payload = Json::object();
  payload["common"] = {{"roomId", text}, {"msgId", text}};
  payload["common"]["displayText"]["displayType"] = text;
  payload["user"] = user;
  payload["gift"] = {{"id", text}, {"name", text}, {"type", 1}, {"diamondCount", 0}};
  payload["groupId"] = text;
  payload["repeatCount"] = text;
  payload["content"] = text;
  payload["emotesList"] = Json::array({Json{{"index", text}, {"emote", {{"emoteId", text}}}}});
  payload["anchorsInfoList"] = Json::array({Json{{"key", text}, {"value", {{"user", user}}}}});
  payload["armiesMap"] = Json::array({Json::array({Json(text), Json{{"anchorIdStr", text}, {"hostScore", text}}})});
  payload["armies"][text]["hostScore"] = 1;
  payload["battleId"] = text;
  payload["dataMap"] = Json::array({Json::array({Json(text), Json(text)})});
  payload["banner"]["x"] = text;
  payload["popProduct"]["title"] = text;
  payload["chatMessage"] = {{"content", text}, {"user", user}};
  payload["toUser"] = {{"userId", text}, {"uniqueId", text}};

  Json frame = Json::object();
  frame["method"] = nullptr;
  frame["msgId"] = text;
  frame["payload"] = std::move(payload);
  return frame;
}

const char* const kPlantedMethods[] = {
    "WebcastChatMessage",   "WebcastGiftMessage",   "WebcastSocialMessage", "WebcastFansEventMessage",
    "WebcastRoomPinMessage", "WebcastLinkMicBattle", "WebcastLinkMicArmies", "WebcastInRoomBannerMessage",
    "WebcastOecLiveShoppingMessage", "WebcastLikeMessage",
};

void run(const Json& frame, cv::StudioRoomState& room, cv::GiftStreakState& gifts, std::uint64_t now) {
  for (const cv::LiveEvent& event : cv::normalize_webcast_message(frame, room, gifts, now)) {
    if (!event.data.is_object() || event.name.empty()) std::abort();
    if (!cv::json::parse(cv::json::dump(event.data))) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  cv::StudioRoomState room;
  cv::GiftStreakState gifts;
  // The clock mostly moves on, and jumps back now and then.
  std::uint64_t now = 1'000'000;
  std::size_t line_number = 0;
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    now = (++line_number % 7 == 0) ? now - 1'500 : now + line.size() * 97;
    if (auto frame = cv::json::parse(line)) {
      run(*frame, room, gifts, now);
    } else {
      // One message type per line, picked by the line's length, keeps
      // inputs of many lines fast enough to explore.
      Json planted = planted_frame(std::string(line));
      planted["method"] = kPlantedMethods[line.size() % std::size(kPlantedMethods)];
      run(planted, room, gifts, now);
    }
  }
  return 0;
}
