// A level-triggered wake-up with one waiter: notify() sets it, wait()
// completes once it is set and clears it. Nothing is lost between a notify
// and the next wait, and a wait can be cancelled by its task's abort. The
// waiter is a task, or a plain thread in wait_blocking().
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace cv::rt {

namespace asio = boost::asio;
using error_code = boost::system::error_code;

// Runs a stored completion handler on `ex`, its own executor, never inline:
// the notifier may be in the middle of its own work, holding what the
// handler would touch, and a receiver woken at once would take one value at
// a time where it could take a sender's whole batch. It goes as a
// continuation of the notifier's work: when the notifier is a runtime
// thread, the handler waits in that thread's own queue and runs there as
// soon as the notifier's handler returns, instead of waking the other thread
// (a system call on both sides) to run it. A value handed from task to task
// so stays on the thread whose caches hold it; the other thread still takes
// work whenever more than one handler is waiting. `ex` is taken from the
// handler before it was erased: asking the erased handler costs two
// allocations.
void post_completion(const asio::any_io_executor& ex, asio::any_completion_handler<void(error_code)> handler,
                     error_code ec);

// The same for an erased handler whose executor was not kept. The executor
// the erased handler reports knows no blocking property, so the handler may
// run at once, inside the notifier, when the notifier already runs on it.
void post_completion(asio::any_completion_handler<void(error_code)> handler, error_code ec);

class Wake : public std::enable_shared_from_this<Wake> {
 public:
  void notify();

  // For a thread outside the runtime: blocks until notified, then clears it.
  void wait_blocking();

  // Completes with success when notified, or operation_aborted when the
  // waiting task is aborted.
  template <typename Token>
  auto wait(Token&& token) {
    return asio::async_initiate<Token, void(error_code)>(
        [self = shared_from_this()](auto handler) mutable {
          // Taken while the handler's type is known: through the erased
          // handler the executor would cost allocations on every wake-up.
          asio::any_io_executor ex = asio::get_associated_executor(handler);
          self->start_wait(Handler(std::move(handler)), std::move(ex));
        },
        token);
  }

 private:
  using Handler = asio::any_completion_handler<void(error_code)>;

  void start_wait(Handler handler, asio::any_io_executor ex);
  void cancel(unsigned long generation);

  std::mutex mutex_;
  bool set_ = false;
  unsigned long generation_ = 0;
  std::optional<Handler> waiter_;
  asio::any_io_executor waiter_ex_;
  std::condition_variable thread_waiter_;
};

}  // namespace cv::rt
