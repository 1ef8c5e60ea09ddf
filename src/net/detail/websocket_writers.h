// The writer queue a server's WebSockets share: connections with frames to
// write wait here, and a task or two on whichever runtime threads are free
// write them, so the sends of one broadcast are shared between the threads.
#pragma once

#include <boost/asio/io_context.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace cv::net::detail {

// A connection as the writers see it: something to flush when its turn comes.
class Writable : public std::enable_shared_from_this<Writable> {
 public:
  // Writes what the socket takes now; schedules itself again if more waits.
  virtual void flush() = 0;

 protected:
  ~Writable() = default;
};

class WebSocketWriters : public std::enable_shared_from_this<WebSocketWriters> {
 public:
  using Executor = boost::asio::io_context::executor_type;
  explicit WebSocketWriters(Executor executor) : executor_(executor) {}
  Executor executor() const { return executor_; }

  // Queues a connection that has something to write. Held weakly: a
  // connection that is gone needs no writing.
  void schedule(std::weak_ptr<Writable> client);
  // The same for a batch, under one lock; empties `clients`.
  void schedule(std::vector<std::weak_ptr<Writable>>& clients);

 private:
  void run();
  unsigned claim_tasks();
  void start_tasks(unsigned n);

  Executor executor_;
  std::mutex mu_;
  std::deque<std::weak_ptr<Writable>> queue_;
  unsigned tasks_ = 0;  // running or posted
};

// Hands `client` to `writers`, or to the thread's open SendBatch if there
// is one (send_batch.cpp).
void hand_to_writers(const std::shared_ptr<WebSocketWriters>& writers, std::weak_ptr<Writable> client);

}  // namespace cv::net::detail
