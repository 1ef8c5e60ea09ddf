// The pages whose newest status waits for room on the way to the host
// (page_frame.h), in the order they began waiting. While any waits, one
// task looks at them every so often and lets on each that the way has room
// for, the oldest first, so a page that sent its status and went silent
// still has it reach the host once the way frees. Any thread: the one lock
// guards only the list; each page is listed once at most (its queue says
// whether).
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace cv::overlay::game {

class PageEventQueue;

class WaitingStatuses {
 public:
  using Queues = std::deque<std::weak_ptr<PageEventQueue>>;

  // Lists `queue` at the back. True when no task looks at the list: the
  // caller starts one.
  bool add(std::weak_ptr<PageEventQueue> queue);
  // Everything listed, the oldest first, for one look; the list is left
  // empty meanwhile.
  Queues take();
  // Puts what a look left back ahead of what was listed meanwhile. False,
  // and the looks end, when nothing is listed.
  bool put_back(Queues left);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  Queues queues_;
  bool looking_ = false;
};

}  // namespace cv::overlay::game
