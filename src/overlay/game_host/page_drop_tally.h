// The page queues' drops that the host has not been told of yet
// (page_frame.h): a count per page socket, in the order each first waited,
// kept on the game strand and told by one task, one socket's line at a time.
// Past `cap` sockets the oldest socket's count joins a count that names no
// socket, so any number of slow sockets costs a bounded memory and every
// drop is still told.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "overlay/game_host/by_key.h"

namespace cv::overlay::game {

inline constexpr std::size_t kPageDropTallyCap = 4096;
inline constexpr std::int64_t kPageDropReportEveryMs = 1000;

class PageDropTally {
 public:
  // What one line tells: a socket's drops, or (`socket_id` empty) those of
  // `sockets` sockets the tally had no room to name.
  struct Entry {
    std::string socket_id;
    std::uint64_t sockets = 1;
    std::uint64_t dropped = 0;
  };

  explicit PageDropTally(std::size_t cap = kPageDropTallyCap) : cap_(cap == 0 ? 1 : cap) {}

  void add(std::string_view socket_id, std::uint64_t dropped);
  // The oldest entry; nothing when none is left.
  std::optional<Entry> take_oldest();
  bool empty() const { return order_.empty() && unnamed_.dropped == 0; }

  // Set while the task that tells the entries runs.
  bool telling = false;
  // The least time between two lines (tests shorten it).
  std::int64_t every_ms = kPageDropReportEveryMs;

 private:
  std::size_t cap_;
  std::deque<std::string> order_;  // the oldest first
  ByKey<std::uint64_t> counts_;
  Entry unnamed_{{}, 0, 0};
};

}  // namespace cv::overlay::game
