// Writer tasks: at most two at once (the service runs two threads), each
// serving a few connections per lock and letting other work (the next
// emit, reads) run after 16, so handlers wait less behind a long fan-out.
#include "net/detail/websocket_writers.h"

#include <array>
#include <boost/asio/post.hpp>

namespace cv::net::detail {

namespace {
constexpr unsigned kWriterTasks = 2;
constexpr unsigned kWriterTurn = 16;
constexpr unsigned kWriterTake = 8;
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
  for (unsigned served = 0; served < kWriterTurn; served += kWriterTake) {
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
      for (; n < next.size() && !queue_.empty(); ++n) {
        next[n] = std::move(queue_.front());
        queue_.pop_front();
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (auto client = next[i].lock()) client->flush();
    }
  }
  boost::asio::post(executor_, [self = shared_from_this()] { self->run(); });
}

}  // namespace cv::net::detail
