// Slots for avatar fetches, shared so that image hosts that stall cannot
// hold all of them: each host gets a few fetches at a time and all hosts
// together a few more; a request that finds no slot waits briefly in line
// and is then refused. A fetch whose upstream has sent nothing since its
// request went out, while its host sent nothing on any other fetch either,
// is stalled after a while, and a request of another host that finds no
// slot ends it and takes its slot (the stalled fetch answers as a failed
// one): however many hosts stall, a host that answers finds a slot within
// its wait. A freed slot goes first to hosts whose last fetch was answered
// promptly, then to hosts not seen lately, last to hosts that stall.
// Fetches run on threads of their own (avatar_threads.h), so however long
// they block they never hold up the runtime or the blocking pool's work.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "overlay/http/avatar_fetch_watch.h"

namespace cv::overlay::avatar {

struct GateLimits {
  // A browser opens at most six connections to one server, so one page's
  // avatars never wait behind each other.
  std::size_t per_host = 6;
  // Each fetch holds a thread and up to 8 MiB of body.
  std::size_t total = 12;
  std::size_t waiting = 64;
  std::chrono::milliseconds wait{2000};
  // Silent this long (nothing from the upstream since its request went
  // out, nor from its host on any other fetch), a fetch is stalled. Image
  // hosts answer within a few hundred milliseconds; a fetch that has begun
  // to answer is never taken for stalled.
  std::chrono::milliseconds stall{750};
};

class AvatarGate : public std::enable_shared_from_this<AvatarGate> {
 public:
  using Fetch = std::function<void(FetchWatch&)>;
  static std::shared_ptr<AvatarGate> create(GateLimits limits = {});

  // Runs `fetch` on the avatar threads once `host` has a slot; runs
  // `refused` instead when none comes within the wait, or at once when the
  // line is full. Exactly one of the two runs, never on the caller's thread
  // when it is `fetch`; `refused` runs on the caller's thread only when the
  // line is full. Does not block. `fetch` reports what its upstream sends
  // to the watch it is given and returns soon once the watch is stopped.
  void submit(std::string host, Fetch fetch, std::function<void()> refused);

  struct Counts {
    std::size_t running = 0;  // fetches holding a slot
    std::size_t stopped = 0;  // stalled fetches ended for another host, not yet returned
    std::size_t waiting = 0;
    std::size_t hosts = 0;  // hosts with a fetch running or waiting
  };
  Counts counts() const;

 private:
  using Clock = FetchWatch::Clock;
  struct Running {
    std::uint64_t id = 0;
    std::string host;
    std::shared_ptr<FetchWatch> watch;
    bool stopped = false;
  };
  struct Waiter {
    std::string host;
    Fetch fetch;
    std::function<void()> refused;
    Clock::time_point deadline;
  };
  // How a host has lately done, best first: the order in which waiters get
  // slots.
  enum class Standing { prompt, unknown, stalling };
  struct Mark {
    std::string host;
    bool prompt = false;
    Clock::time_point at;
  };

  explicit AvatarGate(GateLimits limits) : limits_(limits) {}

  // All called with the lock held.
  bool has_slot(const std::string& host) const;
  // When `r` counts as stalled if nothing changes; Clock::time_point::max()
  // once its upstream has answered.
  Clock::time_point stalls_at(const Running& r) const;
  bool stalled(const Running& r, Clock::time_point now) const;
  Standing standing(const std::string& host, Clock::time_point now) const;
  void mark(const std::string& host, bool prompt, Clock::time_point now);
  // Ends the longest-silent stalled fetch of another host when that gives
  // `host` a slot; false when there is none to end.
  bool take_stalled_slot(const std::string& host, Clock::time_point now);
  // Takes a slot for `host` and posts `fetch`; the slot is given back when
  // it returns.
  void start(const std::string& host, Fetch fetch);
  // Waiters in the order they get slots.
  std::vector<std::list<Waiter>::iterator> waiters_in_turn(Clock::time_point now);
  // Starts what waiters can start now; moves those out of time to `refused`.
  void serve_waiters(Clock::time_point now, std::vector<std::function<void()>>& refused);
  // When serve_waiters has something to do next (a wait ends, a fetch goes
  // stalled); Clock::time_point::max() for never.
  Clock::time_point next_turn(Clock::time_point now) const;
  // Runs on an avatar thread while anyone waits.
  void keep_time();

  void finished(std::uint64_t id);

  const GateLimits limits_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;  // wakes keep_time
  std::list<Running> running_;
  std::unordered_map<std::string, std::size_t> held_;  // slots per host; no entry at zero
  std::size_t total_held_ = 0;
  std::size_t stopped_ = 0;
  std::list<Waiter> waiting_;  // oldest first
  std::deque<Mark> marks_;     // oldest first, one per host
  bool timing_ = false;        // keep_time runs
  std::uint64_t next_id_ = 0;
};

}  // namespace cv::overlay::avatar
