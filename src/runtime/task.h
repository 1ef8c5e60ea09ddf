// Tasks on the runtime: every task runs on a strand of its own, so it never
// runs on two threads at once (on a context that only ever runs on one
// thread, the context itself is that strand); abort() takes effect at the
// task's next wait, which then throws operation_aborted out of its co_await.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace cv::rt {

namespace asio = boost::asio;

class TaskHandle {
 public:
  TaskHandle() = default;

  // Asks the task to stop at its next wait. Safe from any thread.
  void abort() const;

  bool finished() const;

  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend TaskHandle spawn_on(const asio::any_io_executor&, asio::awaitable<void>);

  // Where the task runs, its cancellation signal and whether it has ended
  // (task.cpp): only the runtime's own code touches them.
  struct State;
  std::shared_ptr<State> state_;
};

// Starts `body` on a new strand of `ex`. An exception that escapes the body
// ends the task; aborts are expected and not reported.
TaskHandle spawn(const asio::any_io_executor& ex, asio::awaitable<void> body);

// The same on `strand` itself, which the caller vouches runs one handler at
// a time (a strand, or a context run by one thread): every task started
// there shares it with the others.
TaskHandle spawn_on(const asio::any_io_executor& strand, asio::awaitable<void> body);

// Says that `io` is only ever run by one thread, so tasks spawned on it need
// no strand of their own: every handler of theirs, and every executor copied
// from them, is then the context's plain executor, which costs no allocation.
// One context at a time; null forgets it.
void runs_on_one_thread(asio::io_context* io);

// The executor tasks on `ex` run on: a new strand, or `ex` itself on a
// context that runs on one thread.
asio::any_io_executor task_executor(const asio::any_io_executor& ex);

}  // namespace cv::rt
