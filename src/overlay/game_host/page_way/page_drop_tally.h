// The page queues' drops that the host has not been told of yet
// (page_frame.h): a count per page socket, in the order each first waited,
// kept on the game strand and told by one task, everything pending in one
// line at a time. Past `cap` sockets the oldest socket's count joins a
// count that names no socket, so any number of slow sockets costs a
// bounded memory and every drop is still told.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "overlay/game_host/by_key.h"

namespace cv::overlay::game {

inline constexpr std::size_t kPageDropTallyCap = 4096;
inline constexpr std::int64_t kPageDropReportEveryMs = 1000;
// The sockets one line names; the others it tells together.
inline constexpr std::size_t kPageDropLineNames = 32;

class PageDropTally {
 public:
  // What one line tells: a socket's drops, or (`socket_id` empty) those of
  // `sockets` sockets the tally had no room to name.
  struct Entry {
    std::string socket_id;
    std::uint64_t sockets = 1;
    std::uint64_t dropped = 0;
  };

  // What one line tells: the oldest sockets by name, and the rest together.
  struct Line {
    std::vector<Entry> named;
    Entry more{{}, 0, 0};
  };

  explicit PageDropTally(std::size_t cap = kPageDropTallyCap) : cap_(cap == 0 ? 1 : cap) {}

  void add(std::string_view socket_id, std::uint64_t dropped);
  // The oldest entry; nothing when none is left.
  std::optional<Entry> take_oldest();
  // Everything pending: the oldest `most_named` sockets by name, the others
  // (those the tally had no room to name among them) counted together.
  Line take_line(std::size_t most_named = kPageDropLineNames);
  bool empty() const { return order_.empty() && unnamed_.dropped == 0; }

  // Set while the task that tells the entries runs.
  bool telling = false;
  // The least time between two lines (tests shorten it).
  std::int64_t every_ms = kPageDropReportEveryMs;
  // The last line told, while it is on its way to the host: the next one
  // waits for it, so at most one such line waits for a host that does not
  // read, and the counts grow meanwhile instead of the lines.
  std::weak_ptr<const void> line_on_the_way;

 private:
  std::size_t cap_;
  std::deque<std::string> order_;  // the oldest first
  ByKey<std::uint64_t> counts_;
  Entry unnamed_{{}, 0, 0};
};

}  // namespace cv::overlay::game
