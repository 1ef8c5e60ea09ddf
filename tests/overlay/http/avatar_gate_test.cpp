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

// Fetches that block until let go (or, unless stubborn, until the gate
// stops them), and what became of each submission.
class Upstream {
 public:
  // `answering`: its upstream has begun to answer.
  AvatarGate::Fetch fetch(std::string name, bool stubborn = false, bool answering = false) {
    return [this, name, stubborn, answering](FetchWatch& watch) {
      if (answering) watch.heard();
      std::unique_lock lock(mutex_);
      started_.push_back(name);
      changed_.notify_all();
      // A stop does not notify: looked at every millisecond.
      while (!release_all_ && released_.count(name) == 0 && (stubborn || !watch.stopped())) {
        changed_.wait_for(lock, 1ms);
      }
      (watch.stopped() ? stopped_ : finished_).push_back(name);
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
  std::vector<std::string> stopped() {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> started_, refused_, finished_, stopped_;
  std::set<std::string> released_;
  bool release_all_ = false;
};

using Names = std::vector<std::string>;

TEST(AvatarGate, EachHostHoldsOnlyItsOwnSlotsWithinTheTotal) {
  Upstream up;
  auto gate = AvatarGate::create({.per_host = 2, .total = 3, .waiting = 8, .wait = 1h, .stall = 1h});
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

bool has(const Names& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(AvatarGate, HostsThatStallNeverHoldEverySlot) {
  // [stalling hosts, fetches asked of each]: every slot asked for, and more.
  for (auto [hosts, each] : {std::pair{2, 8}, std::pair{30, 1}}) {
    SCOPED_TRACE(std::to_string(hosts) + " stalling hosts");
    Upstream up;
    // Every fetch that has sent nothing counts as stalled at once.
    auto gate = AvatarGate::create({.wait = 1h, .stall = 0ms});
    Names asked;
    for (int i = 0; i < each; ++i) {
      for (int h = 0; h < hosts; ++h) {
        std::string host = "stall" + std::to_string(h);
        std::string name = host + "/" + std::to_string(i);
        asked.push_back(name);
        gate->submit(host, up.fetch(name), up.refusal(name));
      }
    }
    up.await([](const Names& started, auto&, auto&) { return started.size() >= 12; });
    gate->submit("fast", up.fetch("fast"), up.refusal("fast"));
    up.await([](const Names& started, auto&, auto&) { return has(started, "fast"); });
    const auto counts = gate->counts();
    EXPECT_LE(counts.running, 12u);
    EXPECT_LE(counts.stopped, 12u);
    // A host whose fetch was ended for stalling waits for a freed slot
    // instead of ending another's.
    while (up.stopped().empty()) std::this_thread::yield();
    const std::string stopped_name = up.stopped().front();
    const std::string stopped_host = stopped_name.substr(0, stopped_name.find('/'));
    const std::size_t waiting = gate->counts().waiting;
    gate->submit(stopped_host, up.fetch("again"), up.refusal("again"));
    EXPECT_EQ(gate->counts().waiting, waiting + 1);
    EXPECT_FALSE(has(up.started(), "again"));
    up.release_all();
    up.await([&](const Names& started, const Names& refused, auto&) {
      return started.size() + refused.size() == asked.size() + 2;
    });
    while (gate->counts().running + gate->counts().stopped != 0) std::this_thread::yield();
    EXPECT_TRUE(up.refused().empty());
  }
}

TEST(AvatarGate, AFetchWhoseUpstreamHasBegunToAnswerKeepsItsSlot) {
  Upstream up;
  // Silence of any length stalls here, but this fetch has heard something.
  auto gate = AvatarGate::create({.per_host = 1, .total = 1, .waiting = 8, .wait = 1h, .stall = 0ms});
  gate->submit("sending", up.fetch("sending1", false, /*answering=*/true), up.refusal("sending1"));
  up.await([](const Names& started, auto&, auto&) { return started.size() == 1; });
  gate->submit("other", up.fetch("other1"), up.refusal("other1"));
  EXPECT_EQ(gate->counts().waiting, 1u);
  EXPECT_EQ(gate->counts().stopped, 0u);
  up.release("sending1");
  up.await([](const Names& started, auto&, auto&) { return started.size() == 2; });
  EXPECT_TRUE(up.stopped().empty());
  up.release_all();
  while (gate->counts().running != 0) std::this_thread::yield();
}

TEST(AvatarGate, FreedSlotsGoToPromptHostsThenUnknownThenStalling) {
  {
    // Nothing stalls here; the prompt host answered before.
    Upstream up;
    auto gate = AvatarGate::create({.per_host = 1, .total = 1, .waiting = 8, .wait = 1h, .stall = 1h});
    gate->submit("prompt", up.fetch("prompt1"), up.refusal("prompt1"));
    up.release("prompt1");
    up.await([](auto&, auto&, const Names& finished) { return finished.size() == 1; });
    while (gate->counts().running != 0) std::this_thread::yield();
    gate->submit("held", up.fetch("held1"), up.refusal("held1"));
    gate->submit("new", up.fetch("new1"), up.refusal("new1"));
    gate->submit("prompt", up.fetch("prompt2"), up.refusal("prompt2"));
    up.release("held1");
    up.await([](const Names& started, auto&, auto&) { return started.size() == 3; });
    EXPECT_EQ(up.started().back(), "prompt2");
    up.release_all();
    up.await([](const Names& started, auto&, auto&) { return started.size() == 4; });
  }
  {
    // Everything quiet stalls at once; stopped fetches that do not return
    // hold their threads, so no more are stopped than there are slots.
    Upstream up;
    auto gate = AvatarGate::create({.per_host = 1, .total = 1, .waiting = 1, .wait = 1h, .stall = 0ms});
    gate->submit("x", up.fetch("x1", /*stubborn=*/true), up.refusal("x1"));
    up.await([](const Names& started, auto&, auto&) { return started.size() == 1; });
    gate->submit("y", up.fetch("y1"), up.refusal("y1"));  // ends x1's fetch and takes its slot
    up.await([](const Names& started, auto&, auto&) { return started.size() == 2; });
    EXPECT_EQ(gate->counts().stopped, 1u);
    gate->submit("x", up.fetch("x2"), up.refusal("x2"));  // x stalls: waits
    EXPECT_EQ(gate->counts().waiting, 1u);
    // The line is full: a host that does not stall takes the place of the
    // newest request of one that does; one that stalls is turned away.
    gate->submit("z", up.fetch("z1"), up.refusal("z1"));
    EXPECT_EQ(up.refused(), Names{"x2"});
    gate->submit("x", up.fetch("x3"), up.refusal("x3"));
    EXPECT_EQ(up.refused(), (Names{"x2", "x3"}));
    EXPECT_EQ(gate->counts().waiting, 1u);
    up.release("y1");
    up.await([](const Names& started, auto&, auto&) { return started.size() == 3; });
    EXPECT_EQ(up.started().back(), "z1");
    up.release_all();
    while (gate->counts().running + gate->counts().stopped != 0) std::this_thread::yield();
  }
}

}  // namespace
}  // namespace cv::overlay::avatar
