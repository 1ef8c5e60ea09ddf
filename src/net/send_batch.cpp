// The thread's open send batch: connections that got something to write
// while it is open, handed to their writers a batch at a time.
#include "net/send_batch.h"

#include <algorithm>

#include "net/detail/websocket_writers.h"

namespace cv::net {

namespace detail {
namespace {

// Few at first, so the writers start at once, then more.
constexpr std::size_t kBatchFirst = 8;
constexpr std::size_t kBatchMost = 128;

struct BatchState {
  std::shared_ptr<WebSocketWriters> writers;
  std::vector<std::weak_ptr<Writable>> clients;
  std::size_t limit = kBatchFirst;
  bool whole_turn = false;
};
// One per thread, reused: opening a batch allocates nothing once the
// thread's first batches have grown its list.
thread_local BatchState t_state;
thread_local BatchState* t_batch = nullptr;

}  // namespace

void hand_to_writers(const std::shared_ptr<WebSocketWriters>& writers, std::weak_ptr<Writable> client) {
  BatchState* batch = t_batch;
  if (!batch) return writers->schedule(std::move(client));
  if (batch->writers != writers) {
    if (batch->writers) batch->writers->schedule(batch->clients);
    batch->writers = writers;
  }
  batch->clients.push_back(std::move(client));
  // A connection joins the list once until its writer has taken it, so a
  // whole turn's list is at most one entry per connection.
  if (batch->whole_turn || batch->clients.size() < batch->limit) return;
  writers->schedule(batch->clients);
  batch->limit = std::min(batch->limit * 2, kBatchMost);
}

}  // namespace detail

SendBatch::SendBatch(Kind kind) : outer_(detail::t_batch == nullptr) {
  if (!outer_) return;
  detail::t_state.limit = detail::kBatchFirst;
  detail::t_state.whole_turn = kind == Kind::WholeTurn;
  detail::t_batch = &detail::t_state;
}

SendBatch::~SendBatch() {
  if (!outer_) return;
  detail::BatchState& batch = detail::t_state;
  detail::t_batch = nullptr;
  if (batch.writers) batch.writers->schedule(batch.clients);
  batch.writers.reset();
}

}  // namespace cv::net
