/*
 * Feeds one JSON line at a time to the message normaliser and writes each live event it returns as
 * a line of output. The room and gift state live on between calls, so results depend on the order
 * of the lines until a reset replaces both. A line is checked in full before the normaliser runs,
 * so a rejected one changes neither state nor output.
 */
#include "replay.h"

#include "common/json_reader.h"
#include "common/json_writer.h"

namespace cv::test {

bool NormalizeReplay::feed(std::string_view line, std::string& out, std::string& error) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return true;
  json::ReadError read_error;
  auto step = json::parse(line, &read_error);
  if (!step) {
    error = read_error.text();
    return false;
  }
  if (!step->is_object()) {
    error = "a line must be a JSON object";
    return false;
  }
  // A reset starts over the way a fresh connection would.
  if (auto reset = step->find("reset"); reset != step->end() && reset->is_boolean() && reset->get<bool>()) {
    // Only a true boolean gets here; {"reset": false} goes on and still needs now_ms and frame.
    room_ = StudioRoomState{};
    gifts_ = GiftStreakState{};
    return true;
  }
  auto now = step->find("now_ms");
  auto frame = step->find("frame");
  if (now == step->end() || !now->is_number_unsigned() || frame == step->end()) {
    error = "expected {\"now_ms\": <non-negative integer>, \"frame\": ...} or {\"reset\": true}";
    return false;
  }
  for (LiveEvent& event : normalize_webcast_message(*frame, room_, gifts_, now->get<std::uint64_t>())) {
    Json line_out = Json::object();
    line_out["event"] = std::move(event.name);
    line_out["data"] = std::move(event.data);
    json::write(line_out, out);
    out.push_back('\n');
  }
  return true;
}

}  // namespace cv::test
