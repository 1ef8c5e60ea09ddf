// The main task's end of a component's channel (the cloud forwarder's, the
// overlay server's). Handing a value over never waits: the main task also
// answers the host, and a component that stalls (a cloud link stuck in a
// connect, say) must not hold up a ping. What the channel cannot take at
// once waits in the link's own backlog, in order, and a task of the link's
// moves it on as room appears. The backlog is bounded by count and by
// bytes; past either bound the oldest goes, and the host hears in a `log`
// line which commands were dropped and how many. A channel bounded by bytes
// itself has its drops reported in the same line.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/footprint.h"
#include "host/sidecar_message.h"
#include "runtime/channel.h"
#include "runtime/task.h"

namespace cv {

struct LinkLimits {
  std::size_t count = 512;
  std::size_t bytes = 16 * 1024 * 1024;
};

// The `log` line that reports dropped commands: `dropped` pairs each
// command's name with how many of it went.
SidecarMessage dropped_commands_line(std::string_view component,
                                     const std::vector<std::pair<std::string_view, std::uint64_t>>& dropped);

// A value the component will never see: a query among them still gets its
// answer. Most values need none.
void undelivered(OverlayCommand& command, const rt::Sender<SidecarMessage>& out);
template <typename T>
void undelivered(T&, const rt::Sender<SidecarMessage>&) {}

enum class Handed { Sent, Queued, Closed };

template <typename T>
class ComponentLink {
 public:
  // `ex` runs the task that empties the backlog and must be the main
  // task's own thread; `out` takes the drop reports.
  ComponentLink(rt::Sender<T> tx, boost::asio::any_io_executor ex, rt::Sender<SidecarMessage> out,
                std::string component, LinkLimits limits = {})
      : state_(std::make_shared<State>()) {
    state_->tx = std::move(tx);
    state_->ex = std::move(ex);
    state_->out = std::move(out);
    state_->component = std::move(component);
    state_->limits = limits;
  }
  ComponentLink(ComponentLink&&) noexcept = default;
  ComponentLink& operator=(ComponentLink&& other) noexcept {
    abandon();
    state_ = std::move(other.state_);
    return *this;
  }
  ~ComponentLink() { abandon(); }

  // Hands `value` on, or queues it behind what already waits. `what` names
  // the command in a drop report and must outlive the link (a literal).
  Handed offer(T value, std::string_view what) {
    auto& s = *state_;
    if (s.closed) return Handed::Closed;
    if (!s.pumping) {
      switch (s.tx.try_send_keeping(value)) {
        case rt::TrySend::Sent:
          count_channel_drops(s);
          report(s, false);
          return Handed::Sent;
        case rt::TrySend::Closed: s.closed = true; return Handed::Closed;
        case rt::TrySend::Full: break;
      }
    }
    const auto bytes = footprint(value);
    s.backlog.push_back(Waiting{std::move(value), bytes, what});
    s.bytes += bytes;
    // The newest stays: the oldest is the one the component waited longest for.
    while (s.backlog.size() > 1 && (s.backlog.size() > s.limits.count || s.bytes > s.limits.bytes)) {
      count_drop(s, s.backlog.front().what);
      s.bytes -= s.backlog.front().bytes;
      s.backlog.pop_front();
    }
    if (!s.pumping) {
      s.pumping = true;
      s.pump = rt::spawn(s.ex, pump(state_));
    }
    report(s, false);
    return Handed::Queued;
  }

  // The channel's sender, for a component that shares it.
  const rt::Sender<T>& sender() const { return state_->tx; }
  std::size_t backlog() const { return state_->backlog.size(); }

  // Lets go of the link; what waits is still handed on.
  void finish() && { state_.reset(); }

 private:
  struct Waiting {
    T value;
    std::size_t bytes;
    std::string_view what;
  };
  struct State {
    rt::Sender<T> tx;
    boost::asio::any_io_executor ex;
    rt::Sender<SidecarMessage> out;
    std::string component;
    LinkLimits limits;
    std::deque<Waiting> backlog;
    std::size_t bytes = 0;
    bool pumping = false;
    bool closed = false;
    rt::TaskHandle pump;
    std::vector<std::pair<std::string_view, std::uint64_t>> dropped;
    std::vector<rt::DroppedKind> channel_drops;  // reused for each look
    std::chrono::steady_clock::time_point reported{};
  };

  static constexpr auto kReportGap = std::chrono::seconds(1);

  static void count_drop(State& s, std::string_view what, std::uint64_t n = 1) {
    for (auto& [name, count] : s.dropped) {
      if (name == what) {
        count += n;
        return;
      }
    }
    s.dropped.emplace_back(what, n);
  }

  // What the channel's own byte bound let go, by the names it gives.
  static void count_channel_drops(State& s) {
    if (s.tx.take_dropped(&s.channel_drops) == 0) return;
    for (const auto& k : s.channel_drops) count_drop(s, k.kind, k.count);
  }

  // Reports the drops since the last report, at most once a second unless
  // `now` (the backlog has just been handed on), and never waiting: a full
  // host channel keeps the count for the next try.
  static void report(State& s, bool now) {
    if (s.dropped.empty()) return;
    const auto t = std::chrono::steady_clock::now();
    if (!now && t - s.reported < kReportGap) return;
    if (s.out.try_send(dropped_commands_line(s.component, s.dropped)) != rt::TrySend::Sent) return;
    s.dropped.clear();
    s.reported = t;
  }

  static boost::asio::awaitable<void> pump(std::shared_ptr<State> state) {
    auto& s = *state;
    while (!s.backlog.empty()) {
      T value = std::move(s.backlog.front().value);
      s.bytes -= s.backlog.front().bytes;
      s.backlog.pop_front();
      auto handed = s.tx.try_send_keeping(value);
      if (handed == rt::TrySend::Full) {
        const bool sent = co_await s.tx.send(std::move(value));
        count_channel_drops(s);
        if (sent) continue;
      } else if (handed == rt::TrySend::Sent) {
        count_channel_drops(s);
        continue;
      } else {
        undelivered(value, s.out);
      }
      // The component has ended; what waits never reaches it.
      s.closed = true;
      for (auto& w : s.backlog) undelivered(w.value, s.out);
      s.backlog.clear();
      s.bytes = 0;
    }
    s.pumping = false;
    report(s, true);
  }

  // Drops what waits. The task that hands it on holds the channel open
  // until its abort has ended it.
  void abandon() {
    if (!state_) return;
    state_->pump.abort();
    state_->backlog.clear();
    state_.reset();
  }

  std::shared_ptr<State> state_;
};

}  // namespace cv
