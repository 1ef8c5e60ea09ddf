// The replay protocol of the normalize-replay tool, shared with the fixture
// tests: JSON lines in ({"now_ms": N, "frame": {...}} or {"reset": true}),
// one {"event": NAME, "data": {...}} line out per live event.
#pragma once

#include <string>
#include <string_view>

#include "normalize/normalizer.h"

namespace cv::test {

class NormalizeReplay {
 public:
  // Handles one input line and appends the event lines it makes to `out`.
  // Blank lines are ignored; a malformed line sets `error` and returns false.
  bool feed(std::string_view line, std::string& out, std::string& error);

 private:
  StudioRoomState room_;
  GiftStreakState gifts_;
};

}  // namespace cv::test
