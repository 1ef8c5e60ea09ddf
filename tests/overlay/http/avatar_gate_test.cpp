#include "overlay/http/avatar_gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace cv::overlay::avatar {
namespace {

using namespace std::chrono_literals;

// Fetches that block until let go, and what became of each submission.
class Upstream {
 public:
  std::function<void()> fetch(std::string name) {
    return [this, name] {
      std::unique_lock lock(mutex_);
      started_.push_back(name);
      changed_.notify_all();
      changed_.wait(lock, [&] { return release_all_ || released_.count(name) != 0; });
      finished_.push_back(name);
      changed_.notify_all();
    };
  }
  std::function<void()> refusal(std::string name) {
    return [this, name] {
      std::lock_guard lock(mutex_);
      refused_.push_back(name);
      changed_.notify_all();
    };
  }
  void release(const std::string& name) {
    std::lock_guard lock(mutex_);
    released_.insert(name);
    changed_.notify_all();
  }
  void release_all() {
    std::lock_guard lock(mutex_);
    release_all_ = true;
    changed_.notify_all();
  }
  // Waits (without a time limit that a slow machine could miss: the test's
  // own timeout guards a hang) until `ready` holds.
  template <typename Pred>
  void await(Pred ready) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ready(started_, refused_, finished_); });
  }
  std::vector<std::string> started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  std::vector<std::string> refused() {
    std::lock_guard lock(mutex_);
    return refused_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> started_, refused_, finished_;
  std::set<std::string> released_;
  bool release_all_ = false;
};

using Names = std::vector<std::string>;

TEST(AvatarGate, EachHostHoldsOnlyItsOwnSlotsWithinTheTotal) {
  Upstream up;
  auto gate = AvatarGate::create({.per_host = 2, .total = 3, .waiting = 8, .wait = 1h});
  for (const char* name : {"slow1", "slow2", "slow3", "slow4"}) gate->submit("slow", up.fetch(name), up.refusal(name));
  up.await([](const Names& started, auto&, auto&) { return started.size() == 2; });
  // The slow host's own line does not hold up another host ...
  gate->submit("fast", up.fetch("fast1"), up.refusal("fast1"));
  up.await([](const Names& started, auto&, auto&) { return started.size() == 3; });
  EXPECT_EQ(up.started().back(), "fast1");
  // ... until the total is reached.
  gate->submit("other", up.fetch("other1"), up.refusal("other1"));
  EXPECT_EQ(gate->counts().running, 3u);
  EXPECT_EQ(gate->counts().waiting, 3u);
  EXPECT_EQ(gate->counts().hosts, 3u);

  // A freed slot goes to the oldest waiter it lets run: slow3, older than
  // other1.
  up.release("slow1");
  up.await([](const Names& started, auto&, auto&) { return started.size() == 4; });
  EXPECT_EQ(up.started().back(), "slow3");
  up.release_all();
  up.await([](auto&, auto&, const Names& finished) { return finished.size() == 6; });
  EXPECT_EQ(up.started().size(), 6u);
  EXPECT_TRUE(up.refused().empty());
  // Nothing kept once every fetch is done.
  while (gate->counts().running != 0) std::this_thread::yield();
  EXPECT_EQ(gate->counts().hosts, 0u);
}

TEST(AvatarGate, NoSlotWithinTheWaitOrAFullLineIsRefused) {
  Upstream up;
  auto gate = AvatarGate::create({.per_host = 1, .total = 4, .waiting = 2, .wait = 50ms});
  gate->submit("slow", up.fetch("held"), up.refusal("held"));
  up.await([](const Names& started, auto&, auto&) { return started.size() == 1; });
  gate->submit("slow", up.fetch("waits1"), up.refusal("waits1"));
  gate->submit("slow", up.fetch("waits2"), up.refusal("waits2"));
  // The line is full: refused at once, on the caller's thread.
  gate->submit("slow", up.fetch("turned away"), up.refusal("turned away"));
  EXPECT_EQ(up.refused(), Names{"turned away"});
  // The waits run out while the slot stays held.
  up.await([](auto&, const Names& refused, auto&) { return refused.size() == 3; });
  // Both waits end on the avatar threads, in either order.
  Names refused = up.refused();
  std::sort(refused.begin() + 1, refused.end());
  EXPECT_EQ(refused, (Names{"turned away", "waits1", "waits2"}));
  EXPECT_EQ(gate->counts().waiting, 0u);
  up.release_all();
  up.await([](auto&, auto&, const Names& finished) { return finished.size() == 1; });
  EXPECT_EQ(up.started(), Names{"held"});
}

}  // namespace
}  // namespace cv::overlay::avatar
