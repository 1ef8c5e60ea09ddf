// The relay task's record of configured games and their workers, and the
// three operations it runs on it. Each operation is plain in-memory work:
// offering a job never waits, so a busy game loses jobs instead of stalling
// the relay.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/channel.h"
#include "runtime/task.h"
#include "host/host_message.h"
#include "host/relay_config.h"
#include "host/sidecar_message.h"
#include "relay/relay_job.h"

namespace cv::relay {

// Jobs a worker may hold before further ones are dropped.
inline constexpr std::size_t kJobQueueCapacity = 64;

// Set by a TCP worker while a game client is connected; read by the probe.
using ConnectedFlag = std::shared_ptr<std::atomic<bool>>;

struct RelayWorker {
  GameTarget target;  // as it was when the worker started
  rt::Sender<RelayJob> jobs;  // dropping it ends the worker; closed once the worker has ended
  ConnectedFlag connected;
  rt::TaskHandle task;  // aborted when a configure lets the worker go
};

struct RelayRegistry {
  RelayGames games;
  std::unordered_map<std::string, RelayWorker> workers;
  std::unordered_map<std::string, std::uint64_t> dropped;  // jobs not queued, per game
  std::uint64_t next_request_id = 1;  // one more for every job built, fired or gifted
};

// What a new worker needs; the starter decides how it runs.
struct WorkerStart {
  std::string game_id;
  GameTarget target;
  rt::Receiver<RelayJob> jobs;
  ConnectedFlag connected;
};
using StartWorker = std::function<rt::TaskHandle(WorkerStart)>;

// Jobs that a worker a configure let go of still had queued.
struct DroppedJobs {
  std::string game_id;
  std::uint64_t count = 0;
};

// The operations. A worker that a configure lets go of stops at once: its
// queued jobs are dropped (returned, for the games that had any) and its
// listener closes, so that a worker started for the same address binds it.
// A worker that has ended (it could not bind) has closed its queue: a fire
// finds no room, and the next configure starts a new worker.
std::vector<DroppedJobs> apply_configure(RelayRegistry& registry, RelayGames games, const StartWorker& start);
report::RelayFireResult apply_fire(RelayRegistry& registry, const cmd::RelayFire& command);
void apply_gift(RelayRegistry& registry, std::uint64_t gift_id, const std::string& viewer);

// Reasons the host sees in relay_fire_result.
inline constexpr const char* kNotConfigured = "unreachable: not configured";
inline constexpr const char* kNoWorker = "unreachable: no worker";
inline constexpr const char* kUnsupportedProtocol = "unsupported protocol: ";
inline constexpr const char* kQueueFull = "dropped: queue full";

}  // namespace cv::relay
