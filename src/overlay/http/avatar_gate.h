// Slots for avatar fetches, so that a slow image host holds only its own:
// each host gets a few fetches at a time and all hosts together a few more;
// a request that finds no slot waits briefly in line and is then refused.
// Fetches run on threads of their own, so however long they block they never
// hold up the runtime or the blocking pool's other work.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace cv::overlay::avatar {

struct GateLimits {
  // A browser opens at most six connections to one server, so one page's
  // avatars never wait behind each other.
  std::size_t per_host = 6;
  // Each fetch holds a thread and up to 8 MiB of body.
  std::size_t total = 12;
  std::size_t waiting = 64;
  std::chrono::milliseconds wait{2000};
};

class AvatarGate : public std::enable_shared_from_this<AvatarGate> {
 public:
  static std::shared_ptr<AvatarGate> create(GateLimits limits = {});

  // Runs `fetch` on the avatar threads once `host` has a free slot within
  // the total; runs `refused` instead when none frees within the wait, or at
  // once when the line is full. Exactly one of the two runs, never on the
  // caller's thread when it is `fetch`. Does not block.
  void submit(std::string host, std::function<void()> fetch, std::function<void()> refused);

  struct Counts {
    std::size_t running = 0;
    std::size_t waiting = 0;
    std::size_t hosts = 0;  // hosts with a fetch running or waiting
  };
  Counts counts() const;

 private:
  struct Waiter;
  explicit AvatarGate(GateLimits limits) : limits_(limits) {}
  bool has_slot(const std::string& host) const;
  // Takes a slot for `host` and posts `fetch`; the slot is given back when
  // it returns. Called with the lock held.
  void start(const std::string& host, std::function<void()> fetch);
  void finished(const std::string& host);
  void wait_expired(std::uint64_t id);

  const GateLimits limits_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::size_t> running_;  // per host; no entry at zero
  std::size_t total_running_ = 0;
  std::list<std::shared_ptr<Waiter>> waiting_;  // oldest first
  std::uint64_t next_id_ = 0;
};

}  // namespace cv::overlay::avatar
