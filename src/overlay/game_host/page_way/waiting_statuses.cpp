/*
 * Keeps the list and the `looking_` flag under one lock, so an add and a put_back that meet always
 * agree on whether a new look must be started.
 */
#include "overlay/game_host/page_way/waiting_statuses.h"

#include <utility>

namespace cv::overlay::game {

bool WaitingStatuses::add(std::weak_ptr<PageEventQueue> queue) {
  std::lock_guard lock(mutex_);
  queues_.push_back(std::move(queue));
  return !std::exchange(looking_, true);
}

WaitingStatuses::Queues WaitingStatuses::take() {
  std::lock_guard lock(mutex_);
  // `looking_` stays true, so an add during the look starts no second one.
  return std::exchange(queues_, {});
}

bool WaitingStatuses::put_back(Queues left) {
  std::lock_guard lock(mutex_);
  if (queues_.empty()) {
    queues_ = std::move(left);
  } else {
    queues_.insert(queues_.begin(), std::make_move_iterator(left.begin()), std::make_move_iterator(left.end()));
  }
  looking_ = !queues_.empty();
  return looking_;
}

std::size_t WaitingStatuses::size() const {
  std::lock_guard lock(mutex_);
  return queues_.size();
}

}  // namespace cv::overlay::game
