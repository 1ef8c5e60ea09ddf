// The game relay as a component: a task that owns the registry of games
// and their workers, fed through one bounded queue in the order the host
// sent its commands, and the main task's end of that queue. Neither end
// waits on a game; jobs a busy game cannot take are dropped.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>

#include "runtime/channel.h"
#include "host/host_message.h"
#include "host/relay_config.h"
#include "host/sidecar_message.h"

namespace cv::relay {

namespace relay_cmd {

// Brings the workers in line with `games`: a game whose target is unchanged
// keeps its worker and whatever it has queued; the others get new workers.
struct Configure {
  RelayGames games;
};
// Queues one effect fired by the host; the relay answers relay_fire_result.
using Fire = cmd::RelayFire;
// Queues the effects bound to `gift_id` on every game, credited to `viewer`.
struct Gift {
  std::uint64_t gift_id = 0;
  std::string viewer;
};
// Answers relay_probe_result once, from a task of its own.
using Probe = cmd::RelayProbe;

}  // namespace relay_cmd

using RelayCommand = std::variant<relay_cmd::Configure, relay_cmd::Fire, relay_cmd::Gift, relay_cmd::Probe>;

// The relay's queue, and how much of it jobs may fill: the rest is kept for
// configures and probes, which are never dropped.
inline constexpr std::size_t kRelayQueueCapacity = 256;
inline constexpr std::size_t kRelayJobLimit = 192;

// Runs the relay until every sender of `commands` is gone and what they
// sent is handled; its workers then end once their queues are drained.
// Workers and probes are started on `ex`; answers go to `out`.
boost::asio::awaitable<void> run_relay(boost::asio::any_io_executor ex, rt::Receiver<RelayCommand> commands,
                                       rt::Sender<SidecarMessage> out);

// Probes that wait in the link for room in a full relay queue.
inline constexpr std::size_t kRelayWaitingProbes = 64;

// The main task's end of the relay queue. Nothing here waits: a job that
// finds the queue at its job limit, or finds a configure or probe waiting in
// the link, is dropped, as a busy game's would be. A configure or probe that
// finds the queue full (a relay stalled on a host that no longer reads its
// output) waits in the link, and a task of the link's hands it on in order
// as room appears. One configure waits at most: a newer one takes its place,
// and the host hears how many were dropped so. Without a relay (before it
// starts, after it stops) nothing is queued.
class RelayLink {
 public:
  RelayLink() = default;
  // The task that hands on what waits runs on `ex`; drop reports go to `out`.
  RelayLink(boost::asio::any_io_executor ex, rt::Sender<RelayCommand> commands,
            rt::Sender<SidecarMessage> out = {});

  void configure(RelayGames games);

  // What waits in the link (relay.cpp).
  struct Waiting;

  // Nothing when the relay will answer; else the answer to send at once.
  std::optional<report::RelayFireResult> fire(cmd::RelayFire command) const;

  // Whether the games as last configured bind an effect to `gift_id`; a
  // gift that none binds is not queued at all, since it would set off nothing.
  bool binds_gift(std::uint64_t gift_id) const { return bound_gifts_.contains(gift_id); }
  void fire_gift(std::uint64_t gift_id, std::string viewer) const;

  // Nothing when the relay will answer; else, with no relay running, the
  // answer to send at once.
  std::optional<report::RelayProbeResult> probe(cmd::RelayProbe command) const;

 private:
  bool offer_job(RelayCommand command) const;
  // Queues a configure or probe, or leaves it to wait; false when no relay runs.
  bool offer(RelayCommand command) const;

  boost::asio::any_io_executor ex_;
  rt::Sender<RelayCommand> commands_;
  std::shared_ptr<Waiting> waiting_;
  std::unordered_set<std::uint64_t> bound_gifts_;
};

}  // namespace cv::relay
