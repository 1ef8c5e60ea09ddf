/*
 * Gathers missed relays per page socket from any thread and carries them to the game strand's
 * tally. add() merges a count under the lock and, when no hand-over is pending, spawns a task that
 * empties the counts with take() and passes them to note_drops. Without an attached, living state
 * the counts stay for a later add().
 */
#include "overlay/game_host/page_way/missed_relays.h"

#include <boost/asio/awaitable.hpp>

#include "overlay/game_host/page_way/drop_notice.h"
#include "overlay/game_host/state.h"

namespace cv::overlay::game {

namespace {

boost::asio::awaitable<void> hand_over(StatePtr state, std::shared_ptr<MissedRelays> missed) {
  for (auto& [socket_id, count] : missed->take()) note_drops(*state, DropKind::Relay, socket_id, count);
  co_return;
}

}  // namespace

void MissedRelays::attach(const std::shared_ptr<OverlayServerState>& state) {
  std::lock_guard lock(mutex_);
  state_ = state;
}

void MissedRelays::add(std::string_view socket_id, std::uint64_t count) {
  if (count == 0) return;
  std::shared_ptr<OverlayServerState> state;
  {
    std::lock_guard lock(mutex_);
    if (auto it = counts_.find(socket_id); it != counts_.end()) {
      it->second += count;
    } else {
      counts_.emplace(std::string(socket_id), count);
      order_.emplace_back(socket_id);
    }
    // The pending task will take this count too, because take() clears the flag under the same
    // lock.
    if (handing_over_) return;
    state = state_.lock();
    if (!state) return;
    handing_over_ = true;
  }
  // A closed task group (shutdown) starts nothing: the counts stay untold,
  // as the page queues' do.
  if (!state->tasks.spawn(hand_over(state, shared_from_this()))) {
    std::lock_guard lock(mutex_);
    handing_over_ = false;
  }
}

std::vector<std::pair<std::string, std::uint64_t>> MissedRelays::take() {
  std::lock_guard lock(mutex_);
  handing_over_ = false;
  std::vector<std::pair<std::string, std::uint64_t>> out;
  out.reserve(order_.size());
  // add() enters a new id in both containers and they are cleared together, so this lookup finds
  // its entry.
  for (auto& id : order_) {
    auto it = counts_.find(id);
    out.emplace_back(std::move(id), it->second);
  }
  counts_.clear();
  order_.clear();
  return out;
}

}  // namespace cv::overlay::game
