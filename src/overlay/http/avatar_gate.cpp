#include "overlay/http/avatar_gate.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace cv::overlay::avatar {

namespace asio = boost::asio;

namespace {

// Enough for every fetch of a gate with the default limits plus one free
// thread, so that a wait runs out on time while every fetch blocks.
constexpr std::size_t kMaxThreads = GateLimits{}.total + 1;

// Process-wide and never torn down (like the blocking pool): a fetch still
// blocked at exit must not hold the exit up. Threads join as they are first
// needed, so a service that never shows an avatar starts none.
class FetchThreads {
 public:
  static FetchThreads& get() {
    static auto* threads = new FetchThreads;
    return *threads;
  }
  asio::thread_pool& pool() { return pool_; }
  void ensure(std::size_t wanted) {
    wanted = std::min(wanted, kMaxThreads);
    std::lock_guard lock(mutex_);
    for (; started_ < wanted; ++started_) std::thread([this] { pool_.attach(); }).detach();
  }

 private:
  asio::thread_pool pool_{0};
  std::mutex mutex_;
  std::size_t started_ = 0;
};

}  // namespace

struct AvatarGate::Waiter {
  std::uint64_t id = 0;
  std::string host;
  std::function<void()> fetch;
  std::function<void()> refused;
  asio::steady_timer timer{FetchThreads::get().pool().get_executor()};
};

std::shared_ptr<AvatarGate> AvatarGate::create(GateLimits limits) {
  return std::shared_ptr<AvatarGate>(new AvatarGate(limits));
}

bool AvatarGate::has_slot(const std::string& host) const {
  if (total_running_ >= limits_.total) return false;
  auto it = running_.find(host);
  return it == running_.end() || it->second < limits_.per_host;
}

void AvatarGate::start(const std::string& host, std::function<void()> fetch) {
  ++running_[host];
  ++total_running_;
  // One thread beyond the running fetches stays free for the waits.
  FetchThreads::get().ensure(total_running_ + 1);
  asio::post(FetchThreads::get().pool(), [self = shared_from_this(), host, fetch = std::move(fetch)] {
    try {
      fetch();
    } catch (...) {
      // The fetch answers its own failures; the slot must come back whatever happens.
    }
    self->finished(host);
  });
}

void AvatarGate::submit(std::string host, std::function<void()> fetch, std::function<void()> refused) {
  std::unique_lock lock(mutex_);
  if (has_slot(host)) {
    start(host, std::move(fetch));
    return;
  }
  if (waiting_.size() >= limits_.waiting) {
    lock.unlock();
    refused();
    return;
  }
  auto waiter = std::make_shared<Waiter>();
  waiter->id = next_id_++;
  waiter->host = std::move(host);
  waiter->fetch = std::move(fetch);
  waiter->refused = std::move(refused);
  FetchThreads::get().ensure(total_running_ + 1);
  waiter->timer.expires_after(limits_.wait);
  waiter->timer.async_wait([self = shared_from_this(), id = waiter->id](const boost::system::error_code& ec) {
    if (!ec) self->wait_expired(id);
  });
  waiting_.push_back(std::move(waiter));
}

void AvatarGate::wait_expired(std::uint64_t id) {
  std::unique_lock lock(mutex_);
  auto it = std::find_if(waiting_.begin(), waiting_.end(), [id](const auto& w) { return w->id == id; });
  if (it == waiting_.end()) return;  // started in the meantime
  std::shared_ptr<Waiter> waiter = std::move(*it);
  waiting_.erase(it);
  lock.unlock();
  waiter->refused();
}

void AvatarGate::finished(const std::string& host) {
  std::lock_guard lock(mutex_);
  if (auto it = running_.find(host); it != running_.end() && --it->second == 0) running_.erase(it);
  --total_running_;
  // One slot came back: the oldest waiter that it lets run, if any.
  auto it = std::find_if(waiting_.begin(), waiting_.end(), [this](const auto& w) { return has_slot(w->host); });
  if (it == waiting_.end()) return;
  std::shared_ptr<Waiter> waiter = std::move(*it);
  waiting_.erase(it);
  waiter->timer.cancel();
  start(waiter->host, std::move(waiter->fetch));
}

AvatarGate::Counts AvatarGate::counts() const {
  std::lock_guard lock(mutex_);
  std::set<std::string> hosts;
  for (const auto& [host, n] : running_) hosts.insert(host);
  for (const auto& w : waiting_) hosts.insert(w->host);
  return {total_running_, waiting_.size(), hosts.size()};
}

}  // namespace cv::overlay::avatar
