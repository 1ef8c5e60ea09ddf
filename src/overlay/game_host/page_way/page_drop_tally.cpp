/*
 * Counts drops per socket in a map beside a queue of the same ids, oldest first, folding what
 * exceeds the cap into one nameless entry.
 */
#include "overlay/game_host/page_way/page_drop_tally.h"

#include <utility>

namespace cv::overlay::game {

void PageDropTally::add(std::string_view socket_id, std::uint64_t dropped) {
  if (dropped == 0) return;
  if (auto it = counts_.find(socket_id); it != counts_.end()) {
    it->second += dropped;
    return;
  }
  // The cap is at least 1, so a full tally has a front to fold.
  if (counts_.size() >= cap_) {
    auto oldest = counts_.find(order_.front());
    ++unnamed_.sockets;
    unnamed_.dropped += oldest->second;
    counts_.erase(oldest);
    order_.pop_front();
  }
  counts_.emplace(std::string(socket_id), dropped);
  order_.emplace_back(socket_id);
}

std::optional<PageDropTally::Entry> PageDropTally::take_oldest() {
  // The unnamed count holds the oldest drops of all.
  if (unnamed_.dropped != 0) return std::exchange(unnamed_, Entry{{}, 0, 0});
  if (order_.empty()) return std::nullopt;
  // Looked up before the move below empties the id it is found by.
  auto it = counts_.find(order_.front());
  Entry entry{std::move(order_.front()), 1, it->second};
  counts_.erase(it);
  order_.pop_front();
  return entry;
}

PageDropTally::Line PageDropTally::take_line(std::size_t most_named) {
  Line line;
  while (auto entry = take_oldest()) {
    // With `most_named` 1, a nameless 3 sockets and 10 drops, then a and b with 4 each: a is
    // named, `more` ends at 4 sockets, 14 drops.
    if (!entry->socket_id.empty() && line.named.size() < most_named) {
      line.named.push_back(std::move(*entry));
      continue;
    }
    line.more.sockets += entry->sockets;
    line.more.dropped += entry->dropped;
  }
  return line;
}

}  // namespace cv::overlay::game
