#include <algorithm>

#include "normalize/normalizer.h"

namespace cv {

bool is_room_id(std::string_view text) {
  return text.size() >= 10 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         text.find_first_not_of('0') != std::string_view::npos;
}

// Stand-in events: name = the frame's method; data = {"payload", "roomFrames",
// "totalFrames"} so tests can see the room reset and the streak state survive.
LiveEvents normalize_webcast_message(const Json& frame, StudioRoomState& room, GiftStreakState& streaks,
                                     std::uint64_t) {
  if (!frame.is_object() || !frame.contains("method") || !frame["method"].is_string()) return {};
  const auto method = frame["method"].get<std::string>();
  if (method.empty() || method == "__live") return {};
  ++room.frames;
  ++streaks.frames;
  Json data = Json::object();
  data["payload"] = frame.contains("payload") ? frame["payload"] : Json(nullptr);
  data["roomFrames"] = room.frames;
  data["totalFrames"] = streaks.frames;
  if (frame.contains("selfEcho") && frame["selfEcho"] == 1) data["_selfComposed"] = true;
  return {LiveEvent{method, std::move(data)}};
}

}  // namespace cv
