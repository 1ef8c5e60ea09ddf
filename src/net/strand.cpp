/*
 * Queues work on one Asio executor and keeps a table of pending timers, where an entry's presence
 * decides whether the callback may still run: firing and cancelling both remove it, so only one of
 * them wins.
 */
#include "net/strand.h"

#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>

#include "net/detail/asio_strand.h"

namespace cv::net {

Strand::Strand(boost::asio::io_context& io) : impl_(std::make_shared<Impl>(io)) {}

Strand::~Strand() { cancel_all_timers(); }

void Strand::post(std::function<void()> fn) { boost::asio::post(impl_->executor, std::move(fn)); }

void Strand::defer(std::function<void()> fn) { boost::asio::defer(impl_->executor, std::move(fn)); }

bool Strand::in_strand() const { return impl_->executor.running_in_this_thread(); }

TimerId Strand::start_timer(std::chrono::milliseconds delay, std::function<void()> fn) {
  TimerId id = impl_->next_timer++;
  auto timer = std::make_shared<boost::asio::steady_timer>(impl_->executor, delay);
  impl_->timers.emplace(id, timer);
  // Weak, so a pending timer doesn't keep Impl alive; the handler holds `timer` itself until it
  // completes.
  std::weak_ptr<Impl> weak = impl_;
  timer->async_wait([weak, id, timer, fn = std::move(fn)](const boost::system::error_code& ec) {
    auto impl = weak.lock();
    if (ec || !impl) return;
    // A timer cancelled after it expired still completes: its entry is gone.
    if (impl->timers.erase(id) == 0) return;
    // Its entry is already gone, so `fn` may start new timers, and cancelling its own id does
    // nothing.
    fn();
  });
  return id;
}

void Strand::cancel_timer(TimerId id) {
  auto it = impl_->timers.find(id);
  if (it == impl_->timers.end()) return;
  it->second->cancel();
  impl_->timers.erase(it);
}

void Strand::cancel_all_timers() {
  for (auto& [id, timer] : impl_->timers) timer->cancel();
  impl_->timers.clear();
}

}  // namespace cv::net
