// The serialised execution context of one server: every connection, handler
// and timer of that server runs here, one at a time, so protocol state needs
// no locks (WebSocket writes alone run off it, behind their own locks).
// Other threads reach it with post().
#pragma once

#include <functional>
#include <memory>

#include "net/timer_service.h"

namespace boost::asio {
class io_context;
}

namespace cv::net {

class Strand final : public TimerService {
 public:
  explicit Strand(boost::asio::io_context& io);
  ~Strand() override;
  Strand(const Strand&) = delete;
  Strand& operator=(const Strand&) = delete;

  // Safe from any thread.
  void post(std::function<void()> fn);
  // The same, but called from a handler on one of the context's threads,
  // `fn` waits in that thread's own queue and runs once the handler has
  // returned, instead of waking another thread to run it at once: whatever
  // the handler goes on to post behind it is there by then.
  void defer(std::function<void()> fn);
  bool in_strand() const;

  // Timers: call these on the strand only.
  TimerId start_timer(std::chrono::milliseconds delay, std::function<void()> fn) override;
  void cancel_timer(TimerId id) override;
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
  // Cancels every pending timer without running it.
  void cancel_all_timers();

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::shared_ptr<Impl> impl_;  // timers hold it weakly
};

}  // namespace cv::net
