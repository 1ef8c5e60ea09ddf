#include "overlay/http/avatar_gate.h"

#include <algorithm>
#include <set>
#include <utility>

#include "overlay/http/avatar_threads.h"

namespace cv::overlay::avatar {

namespace {

// How many hosts' last outcomes are kept, and for how long: the oldest goes
// first. Only fetches that ran leave one, so the slots bound how fast they
// change.
constexpr std::size_t kMarks = 64;
constexpr std::chrono::seconds kMarkFor{60};

}  // namespace

std::shared_ptr<AvatarGate> AvatarGate::create(GateLimits limits) {
  return std::shared_ptr<AvatarGate>(new AvatarGate(limits));
}

bool AvatarGate::has_slot(const std::string& host) const {
  if (total_held_ >= limits_.total) return false;
  auto it = held_.find(host);
  return it == held_.end() || it->second < limits_.per_host;
}

AvatarGate::Clock::time_point AvatarGate::stalls_at(const Running& r) const {
  const auto silent_since = r.watch->silent_since();
  if (r.stopped || silent_since == Clock::time_point::max()) return Clock::time_point::max();
  // Silence counts for the host: while it sends something on another fetch,
  // or has just answered one, it is busy, not stalled.
  auto since = silent_since;
  for (const auto& other : running_) {
    if (other.host == r.host && !other.stopped) since = std::max(since, other.watch->heard_at());
  }
  for (const auto& m : marks_) {
    if (m.host == r.host && m.prompt) since = std::max(since, m.at);
  }
  return since + limits_.stall;
}

bool AvatarGate::stalled(const Running& r, Clock::time_point now) const { return stalls_at(r) <= now; }

AvatarGate::Standing AvatarGate::standing(const std::string& host, Clock::time_point now) const {
  for (const auto& r : running_) {
    if (r.host == host && stalled(r, now)) return Standing::stalling;
  }
  for (const auto& m : marks_) {
    if (m.host == host && now - m.at < kMarkFor) return m.prompt ? Standing::prompt : Standing::stalling;
  }
  return Standing::unknown;
}

void AvatarGate::mark(const std::string& host, bool prompt, Clock::time_point now) {
  std::erase_if(marks_, [&](const Mark& m) { return m.host == host; });
  marks_.push_back({host, prompt, now});
  while (!marks_.empty() && (marks_.size() > kMarks || now - marks_.front().at >= kMarkFor)) marks_.pop_front();
}

bool AvatarGate::take_stalled_slot(const std::string& host, Clock::time_point now) {
  // An ended fetch keeps its thread until it returns: no more of them than
  // there are slots.
  if (stopped_ >= limits_.total) return false;
  if (auto it = held_.find(host); it != held_.end() && it->second >= limits_.per_host) return false;
  Running* victim = nullptr;
  for (auto& r : running_) {
    if (r.host != host && stalled(r, now) && (!victim || r.watch->silent_since() < victim->watch->silent_since())) {
      victim = &r;
    }
  }
  if (!victim) return false;
  victim->stopped = true;
  victim->watch->stop();
  if (auto it = held_.find(victim->host); --it->second == 0) held_.erase(it);
  --total_held_;
  ++stopped_;
  mark(victim->host, false, now);
  return true;
}

void AvatarGate::start(const std::string& host, Fetch fetch) {
  ++held_[host];
  ++total_held_;
  auto watch = std::make_shared<FetchWatch>();
  const std::uint64_t id = next_id_++;
  running_.push_back({id, host, watch, false});
  FetchThreads::shared().post([self = shared_from_this(), id, watch, fetch = std::move(fetch)] {
    try {
      fetch(*watch);
    } catch (...) {
      // The fetch answers its own failures; the slot must come back whatever happens.
    }
    self->finished(id);
  });
}

void AvatarGate::submit(std::string host, Fetch fetch, std::function<void()> refused) {
  std::unique_lock lock(mutex_);
  const auto now = Clock::now();
  const Standing stands = standing(host, now);
  if (has_slot(host) || (stands != Standing::stalling && take_stalled_slot(host, now))) {
    start(host, std::move(fetch));
    return;
  }
  std::function<void()> turned_away;
  if (waiting_.size() >= limits_.waiting) {
    // A full line makes room for a host that does not stall: the newest
    // request of a host that does goes.
    auto worst = waiting_.end();
    if (stands != Standing::stalling) {
      for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (standing(it->host, now) == Standing::stalling) worst = it;
      }
    }
    if (worst == waiting_.end()) {
      lock.unlock();
      refused();
      return;
    }
    turned_away = std::move(worst->refused);
    waiting_.erase(worst);
  }
  waiting_.push_back({std::move(host), std::move(fetch), std::move(refused), now + limits_.wait});
  if (!timing_) {
    timing_ = true;
    FetchThreads::shared().post([self = shared_from_this()] { self->keep_time(); });
  } else {
    changed_.notify_one();
  }
  lock.unlock();
  if (turned_away) turned_away();
}

std::vector<std::list<AvatarGate::Waiter>::iterator> AvatarGate::waiters_in_turn(Clock::time_point now) {
  std::vector<std::pair<Standing, std::list<Waiter>::iterator>> order;
  order.reserve(waiting_.size());
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) order.emplace_back(standing(it->host, now), it);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::list<Waiter>::iterator> in_turn;
  in_turn.reserve(order.size());
  for (auto& [_, it] : order) in_turn.push_back(it);
  return in_turn;
}

void AvatarGate::serve_waiters(Clock::time_point now, std::vector<std::function<void()>>& refused) {
  for (auto it : waiters_in_turn(now)) {
    if (has_slot(it->host) ||
        (standing(it->host, now) != Standing::stalling && take_stalled_slot(it->host, now))) {
      start(it->host, std::move(it->fetch));
      waiting_.erase(it);
    } else if (it->deadline <= now) {
      refused.push_back(std::move(it->refused));
      waiting_.erase(it);
    }
  }
}

AvatarGate::Clock::time_point AvatarGate::next_turn(Clock::time_point now) const {
  auto next = Clock::time_point::max();
  bool may_take = false;
  for (const auto& w : waiting_) {
    next = std::min(next, w.deadline);
    may_take = may_take || standing(w.host, now) != Standing::stalling;
  }
  if (!may_take) return next;
  // A fetch going stalled may give a waiter its slot; one already stalled
  // but not taken waits for a slot or an ended fetch to come back, which
  // wakes the line anyway.
  for (const auto& r : running_) {
    const auto at = stalls_at(r);
    if (at > now) next = std::min(next, at);
  }
  return next;
}

void AvatarGate::keep_time() {
  std::unique_lock lock(mutex_);
  while (!waiting_.empty()) {
    const auto now = Clock::now();
    std::vector<std::function<void()>> refused;
    serve_waiters(now, refused);
    if (!refused.empty()) {
      lock.unlock();
      for (auto& r : refused) r();
      refused.clear();
      lock.lock();
      continue;
    }
    if (waiting_.empty()) break;
    const auto next = next_turn(now);
    if (next == Clock::time_point::max()) {
      changed_.wait(lock);
    } else {
      changed_.wait_until(lock, next);
    }
  }
  timing_ = false;
}

void AvatarGate::finished(std::uint64_t id) {
  std::unique_lock lock(mutex_);
  const auto now = Clock::now();
  auto it = std::find_if(running_.begin(), running_.end(), [id](const Running& r) { return r.id == id; });
  if (it->stopped) {
    --stopped_;
  } else {
    if (auto held = held_.find(it->host); --held->second == 0) held_.erase(held);
    --total_held_;
    mark(it->host, !stalled(*it, now), now);
  }
  running_.erase(it);
  // The slot goes to whoever is next in turn; a wait that ran out meanwhile
  // is the waiting thread's to answer.
  for (auto w : waiters_in_turn(now)) {
    if (!has_slot(w->host)) continue;
    start(w->host, std::move(w->fetch));
    waiting_.erase(w);
    break;
  }
  changed_.notify_one();
}

AvatarGate::Counts AvatarGate::counts() const {
  std::lock_guard lock(mutex_);
  std::set<std::string> hosts;
  for (const auto& r : running_) hosts.insert(r.host);
  for (const auto& w : waiting_) hosts.insert(w.host);
  return {total_held_, stopped_, waiting_.size(), hosts.size()};
}

}  // namespace cv::overlay::avatar
