// Writer tasks: at most two at once (the service runs two threads), each
// serving a few connections per lock and then letting other work (the next
// emit, reads) run, so handlers wait less behind a long fan-out.
#include "net/detail/websocket_writers.h"

#include <algorithm>
#include <array>
#include <boost/asio/post.hpp>

namespace cv::net::detail {

namespace {
constexpr unsigned kWriterTasks = 2;
constexpr unsigned kWriterTake = 8;
// A task's turn is a share of the connections waiting. While emits keep
// coming, each connection is written about once per kTurnShare / 2 emits
// (both tasks take a turn between two emits), and a write carries everything
// queued for it since its last: few large writes, not one small write per
// emit. The turn never passes kTurnMost, so a handler waits at most that many
// sends before it runs.
constexpr std::size_t kTurnShare = 32;
constexpr std::size_t kTurnLeast = 2;
constexpr std::size_t kTurnMost = 16;
}  // namespace

void WebSocketWriters::schedule(std::weak_ptr<Writable> client) {
  unsigned start = 0;
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(client));
    start = claim_tasks();
  }
  start_tasks(start);
}

void WebSocketWriters::schedule(std::vector<std::weak_ptr<Writable>>& clients) {
  if (clients.empty()) return;
  unsigned start = 0;
  {
    std::lock_guard lock(mu_);
    for (auto& c : clients) queue_.push_back(std::move(c));
    start = claim_tasks();
  }
  clients.clear();
  start_tasks(start);
}

// Under mu_: the tasks to start for what is queued, one for a little, both
// for more.
unsigned WebSocketWriters::claim_tasks() {
  unsigned want = queue_.size() > kWriterTake ? kWriterTasks : 1;
  unsigned start = want > tasks_ ? want - tasks_ : 0;
  tasks_ += start;
  return start;
}

void WebSocketWriters::start_tasks(unsigned n) {
  for (unsigned i = 0; i < n; ++i) boost::asio::post(executor_, [self = shared_from_this()] { self->run(); });
}

void WebSocketWriters::run() {
  std::size_t turn = 0;  // set at the first look at the queue
  for (std::size_t served = 0; turn == 0 || served < turn;) {
    // A few at a time: the thread that queues them meanwhile rarely has to
    // wait for the lock.
    std::array<std::weak_ptr<Writable>, kWriterTake> next;
    std::size_t n = 0;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) {
        --tasks_;
        return;
      }
      if (turn == 0) turn = std::clamp(queue_.size() / kTurnShare, kTurnLeast, kTurnMost);
      const std::size_t take = std::min<std::size_t>(next.size(), turn - served);
      for (; n < take && !queue_.empty(); ++n) {
        next[n] = std::move(queue_.front());
        queue_.pop_front();
      }
    }
    served += n;
    for (std::size_t i = 0; i < n; ++i) {
      if (auto client = next[i].lock()) client->flush();
    }
  }
  boost::asio::post(executor_, [self = shared_from_this()] { self->run(); });
}

}  // namespace cv::net::detail
