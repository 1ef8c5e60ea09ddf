// The main task's end of a component's channel (the cloud forwarder's, the
// overlay server's). Handing a value over never waits: the main task also
// answers the host, and a component that stalls (a cloud link stuck in a
// connect, say) must not hold up a ping. What the channel cannot take at
// once waits in the link's own backlog, in order, and a task of the link's
// moves it on as room appears.
//
// Two kinds of value wait there, each under bounds of its own. Most may be
// dropped: past their bounds (count and bytes) the oldest of them goes, and
// the host hears in a `log` line which commands were dropped and how many
// (a channel bounded by bytes itself has its drops reported in the same
// line). A command the host is owed an answer for (a game query) is never
// dropped, and the others never take its room: past its own bounds the link
// does not take it, and its caller answers it as for a component that is not
// running. One still waiting when the component ends, or when the core
// drops the link, gets that answer from the link.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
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
  // What the commands that may be dropped hold in the backlog.
  std::size_t count = 512;
  std::size_t bytes = 16 * 1024 * 1024;
  // What the commands owed an answer hold there, apart from the others.
  std::size_t owed_count = 1024;
  std::size_t owed_bytes = 16 * 1024 * 1024;
};

// The `log` line that reports dropped commands: `dropped` pairs each
// command's name with how many of it went.
SidecarMessage dropped_commands_line(std::string_view component,
                                     const std::vector<std::pair<std::string_view, std::uint64_t>>& dropped);

// The answer the host is owed for `command` should the component never take
// it (a game query's empty result); none for a command owed no answer.
std::optional<SidecarMessage> unheard_answer(const OverlayCommand& command);
template <typename T>
std::optional<SidecarMessage> unheard_answer(const T&) {
  return std::nullopt;
}

// Sends `answers` from a task of its own on `ex`, each waiting for room.
void send_unheard_answers(const boost::asio::any_io_executor& ex, const rt::Sender<SidecarMessage>& out,
                          std::vector<SidecarMessage> answers);

// Sent: in the component's channel. Queued: in the backlog. Refused: an
// owed command past its bounds, which the caller answers. Closed: the
// component has ended; the caller answers an owed command.
enum class Handed { Sent, Queued, Refused, Closed };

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
    if (unheard_answer(value)) {
      // One always fits, so a large query still reaches an idle link.
      if (!s.owed.items.empty() &&
          (s.owed.items.size() >= s.limits.owed_count || s.owed.bytes + bytes > s.limits.owed_bytes)) {
        return Handed::Refused;
      }
      push(s, s.owed, std::move(value), bytes, what);
    } else {
      push(s, s.droppable, std::move(value), bytes, what);
      // The newest stays: the oldest is the one the component waited longest for.
      auto& d = s.droppable;
      while (d.items.size() > 1 && (d.items.size() > s.limits.count || d.bytes > s.limits.bytes)) {
        count_drop(s, d.items.front().what);
        pop(d);
      }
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
  std::size_t backlog() const { return state_->owed.items.size() + state_->droppable.items.size(); }

  // Lets go of the link; what waits is still handed on.
  void finish() && { state_.reset(); }

 private:
  struct Waiting {
    T value;
    std::size_t bytes;
    std::string_view what;
    std::uint64_t order;  // across both queues
  };
  struct Queue {
    std::deque<Waiting> items;
    std::size_t bytes = 0;
  };
  struct State {
    rt::Sender<T> tx;
    boost::asio::any_io_executor ex;
    rt::Sender<SidecarMessage> out;
    std::string component;
    LinkLimits limits;
    Queue owed;       // commands the host is owed an answer for
    Queue droppable;  // the others
    std::uint64_t next_order = 0;
    bool pumping = false;
    bool closed = false;
    rt::TaskHandle pump;
    std::vector<std::pair<std::string_view, std::uint64_t>> dropped;
    std::vector<rt::DroppedKind> channel_drops;  // reused for each look
    std::chrono::steady_clock::time_point reported{};
  };

  static constexpr auto kReportGap = std::chrono::seconds(1);

  static void push(State& s, Queue& q, T value, std::size_t bytes, std::string_view what) {
    q.items.push_back(Waiting{std::move(value), bytes, what, s.next_order++});
    q.bytes += bytes;
  }
  static T pop(Queue& q) {
    T value = std::move(q.items.front().value);
    q.bytes -= q.items.front().bytes;
    q.items.pop_front();
    return value;
  }
  // The queue whose front came first; null when both are empty.
  static Queue* next_queue(State& s) {
    if (s.owed.items.empty()) return s.droppable.items.empty() ? nullptr : &s.droppable;
    if (s.droppable.items.empty()) return &s.owed;
    return s.owed.items.front().order < s.droppable.items.front().order ? &s.owed : &s.droppable;
  }

  // The component will never see what waits: the droppable commands go, and
  // each owed one is answered as for a component that is not running.
  static void let_go_of_backlog(State& s) {
    std::vector<SidecarMessage> answers;
    answers.reserve(s.owed.items.size());
    for (const auto& w : s.owed.items) answers.push_back(*unheard_answer(w.value));
    s.owed = {};
    s.droppable = {};
    if (!answers.empty()) send_unheard_answers(s.ex, s.out, std::move(answers));
  }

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

  // An owed command stays in its queue until the channel has taken it, so
  // whatever ends the link meanwhile finds it there to answer. A droppable
  // one waits in the channel's own line, in turn with other senders.
  static boost::asio::awaitable<void> pump(std::shared_ptr<State> state) {
    auto& s = *state;
    while (Queue* q = next_queue(s)) {
      bool ended = false;
      switch (s.tx.try_send_keeping(q->items.front().value)) {
        case rt::TrySend::Sent:
          pop(*q);
          break;
        case rt::TrySend::Closed:
          ended = true;
          break;
        case rt::TrySend::Full:
          if (q == &s.owed) {
            co_await s.tx.wait_room();  // the loop looks again at whatever waits then
          } else {
            ended = !co_await s.tx.send(pop(*q));
          }
          break;
      }
      count_channel_drops(s);
      if (ended) {
        s.closed = true;
        let_go_of_backlog(s);
      }
    }
    s.pumping = false;
    report(s, true);
  }

  // Lets go of what waits, answering the owed commands. The task that
  // hands it on holds the channel open until its abort has ended it.
  void abandon() {
    if (!state_) return;
    state_->pump.abort();
    state_->closed = true;
    let_go_of_backlog(*state_);
    state_.reset();
  }

  std::shared_ptr<State> state_;
};

}  // namespace cv
