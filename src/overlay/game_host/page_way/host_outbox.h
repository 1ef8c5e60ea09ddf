// What the game host says to the host waits here whenever the host channel
// is full, so that no handler of the game strand ever waits on the host's
// pipe: a page is served from the game state alone, whatever the host does.
//
// Bounded by count and by bytes. A message that does not fit makes room:
// first the queued messages it supersedes (the same kind of state of the
// same preset, or of the same page for a page's status: a newer
// leaderboard, presence or status makes the older one worthless), then the
// oldest droppable messages. Answers the host is owed (kept) and the
// tallies of drops are never dropped; their senders wait instead while `kept` of them
// are queued, which only the host's own commands can bring about. The drops
// are counted for one report line to the host once there is room again.
//
// Each queued message's weight is also charged to the budget shared along
// the page events' way to the host (runtime/byte_budget.h), and given back
// when the message leaves. The outbox never refuses for it: the budget is
// kept by the page queues, which refuse the events that would pass it.
//
// Plain data, owned by the game strand like the rest of the host's state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/drop_report.h"
#include "host/sidecar_message.h"
#include "runtime/byte_budget.h"

namespace cv::overlay::game {

struct HostOutboxLimits {
  std::size_t count = 1024;
  std::size_t bytes = std::size_t{16} << 20;
  std::size_t kept = 256;
};

// About what a message holds in memory while it waits.
std::size_t host_message_weight(const SidecarMessage& message);

// The state a message carries, as "kind\npreset": a host event on a channel
// that carries a preset's state (leaderboards, presence, status) with a
// preset token, and "\npage" after it for the state of one page (a page's
// status, report::Event::page); empty for every other message.
std::string host_state_key(const SidecarMessage& message);

class HostOutbox {
 public:
  struct Dropped {
    std::uint64_t superseded = 0;
    std::uint64_t oldest = 0;
    // Taken: the host took messages while these went.
    bool host_read = false;
    std::uint64_t total() const { return superseded + oldest; }
  };
  struct Taken {
    SidecarMessage message;
    bool kept = false;
    std::size_t weight = 0;  // what it weighed in the outbox
  };

  explicit HostOutbox(HostOutboxLimits limits = {}, std::shared_ptr<rt::ByteBudget> budget = nullptr)
      : limits_(limits), budget_(std::move(budget)) {}
  ~HostOutbox();
  HostOutbox(const HostOutbox&) = delete;
  // Gives back what this one held; takes over the other's charge.
  HostOutbox& operator=(HostOutbox&& other) noexcept;

  // Queues `message` at the back; never refuses it. Returns its weight.
  std::size_t push(SidecarMessage message, bool kept);
  // The oldest message, or nothing when empty.
  std::optional<Taken> pop();

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  std::size_t bytes() const { return bytes_; }
  std::size_t kept() const { return kept_; }
  const HostOutboxLimits& limits() const { return limits_; }
  // Room again: at most half of either bound in use.
  bool has_room() const;
  // The presets whose state is queued, each once per kind.
  std::size_t state_keys() const { return by_key_.size(); }

  const Dropped& dropped() const { return dropped_; }
  // A message has left for the host: a look at what was dropped meanwhile.
  void passed_on() { read_witness_.took(dropped_.total()); }
  Dropped take_dropped() {
    Dropped taken = std::exchange(dropped_, Dropped{});
    taken.host_read = read_witness_.take_read_while_dropping();
    return taken;
  }

 private:
  struct Entry {
    SidecarMessage message;
    std::size_t weight = 0;
    bool kept = false;
    std::string key;
  };
  using Iter = std::list<Entry>::iterator;

  bool over() const { return entries_.size() > limits_.count || bytes_ > limits_.bytes; }
  void erase(Iter it);

  HostOutboxLimits limits_;
  std::shared_ptr<rt::ByteBudget> budget_;
  std::list<Entry> entries_;
  // The queued entries of each state key, oldest first.
  std::map<std::string, std::deque<Iter>, std::less<>> by_key_;
  std::size_t bytes_ = 0;
  std::size_t kept_ = 0;
  Dropped dropped_;
  HostReadWitness read_witness_;
};

}  // namespace cv::overlay::game
