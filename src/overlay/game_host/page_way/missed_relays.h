// The events relayed from one page to the others of its preset that a page
// missed because it did not read what it was already sent (net strand,
// socket_page_io.cpp), on their way to the host's tally of them
// (drop_notice.h). Any thread: the one lock guards only the counts. What a
// page socket missed is counted under its id until the game strand takes
// it, a task at a time, so a flood costs a count per page socket, not an
// entry per event.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "overlay/game_host/by_key.h"

namespace cv::overlay::game {

struct OverlayServerState;

class MissedRelays : public std::enable_shared_from_this<MissedRelays> {
 public:
  // From now on the counts go to `state`'s tally; what came before waits
  // for the next miss.
  void attach(const std::shared_ptr<OverlayServerState>& state);
  // Events `socket_id` missed.
  void add(std::string_view socket_id, std::uint64_t count = 1);
  // What was counted since the last take, the earliest first.
  std::vector<std::pair<std::string, std::uint64_t>> take();

 private:
  std::mutex mutex_;
  std::weak_ptr<OverlayServerState> state_;
  ByKey<std::uint64_t> counts_;
  std::vector<std::string> order_;
  bool handing_over_ = false;  // a task that takes the counts is on its way
};

}  // namespace cv::overlay::game
