/*
 * Keeps one worker per configured game and feeds it jobs through a bounded queue. A configure
 * first removes workers that ended or whose target changed, then starts the missing ones and
 * stores the new games. Fires and gifts look up those games, build jobs numbered from one shared
 * counter and offer them without waiting.
 */
#include "relay/registry.h"

#include <utility>
#include <vector>

namespace cv::relay {

std::vector<DroppedJobs> apply_configure(RelayRegistry& registry, RelayGames games, const StartWorker& start) {
  std::vector<DroppedJobs> dropped;
  for (auto it = registry.workers.begin(); it != registry.workers.end();) {
    RelayWorker& worker = it->second;
    auto game = games.find(it->first);
    if (!worker.jobs.closed() && game != games.end()) {
      const GameTarget& now = game->second.target;
      const GameTarget& was = worker.target;
      // Only the target counts: a configure that changes just the bindings keeps the worker and
      // its queue, and later gifts read the new bindings from the registry.
      if (now.port == was.port && now.protocol == was.protocol && now.host == was.host) {
        ++it;
        continue;
      }
    }
    // A worker that ended has closed its queue and said why; one still
    // running stops at once, its queued jobs dropped here.
    if (!worker.jobs.closed()) {
      // Counted before the entry is erased, since the sender goes with it; a game with nothing
      // queued is not reported.
      if (const auto count = worker.jobs.take_unreceived(); count > 0) dropped.push_back(DroppedJobs{it->first, count});
      worker.task.abort();
    }
    it = registry.workers.erase(it);
  }
  // With A and B running, a configure naming B on a new port and C has erased A and B above, so B
  // and C start here.
  for (const auto& [game_id, entry] : games) {
    if (registry.workers.contains(game_id)) continue;
    auto [tx, rx] = rt::make_channel<RelayJob>(kJobQueueCapacity);
    auto connected = std::make_shared<std::atomic<bool>>(false);
    // The entry and the worker share one flag, so what the worker sets can be read through the
    // registry. The target is copied because `games` is still needed below.
    auto& worker = registry.workers.emplace(game_id, RelayWorker{entry.target, std::move(tx), connected, {}}).first->second;
    worker.task = start(WorkerStart{game_id, entry.target, std::move(rx), std::move(connected)});
  }
  // A game that stays configured keeps its drop count even when its worker was replaced. This must
  // run before `games` is moved from.
  std::erase_if(registry.dropped, [&](const auto& item) { return !games.contains(item.first); });
  registry.games = std::move(games);
  return dropped;
}

namespace {

// Queues `job` on the game's worker without waiting; false when it was dropped.
bool offer(RelayRegistry& registry, const std::string& game_id, RelayWorker& worker, RelayJob job) {
  // A full queue and a closed one both count as a drop.
  if (worker.jobs.try_send(std::move(job)) == rt::TrySend::Sent) return true;
  ++registry.dropped[game_id];
  return false;
}

report::RelayFireResult failed(std::uint64_t id, std::string reason) {
  return report::RelayFireResult{id, false, std::move(reason)};
}

}  // namespace

report::RelayFireResult apply_fire(RelayRegistry& registry, const cmd::RelayFire& command) {
  auto game = registry.games.find(command.game_id);
  if (game == registry.games.end()) return failed(command.id, kNotConfigured);
  const std::string& protocol = game->second.target.protocol;
  // Checked before the worker lookup, so an unknown protocol gets its own reason even though such
  // a game may have a worker.
  if (protocol != "http" && protocol != "tcp") return failed(command.id, kUnsupportedProtocol + protocol);
  auto worker = registry.workers.find(command.game_id);
  if (worker == registry.workers.end()) return failed(command.id, kNoWorker);

  // The request id is used up even if the job is then dropped, so the ids a game sees can have
  // gaps.
  RelayJob job{command.effect_id, kHostUsername, command.param_id, command.param, registry.next_request_id++};
  if (!offer(registry, command.game_id, worker->second, std::move(job))) {
    return failed(command.id, kQueueFull);
  }
  return report::RelayFireResult{command.id, true, ""};
}

void apply_gift(RelayRegistry& registry, std::uint64_t gift_id, const std::string& viewer) {
  // Ids are taken for every matching binding first, in list order, whether
  // or not its game can take the job.
  std::vector<std::pair<const std::string*, RelayJob>> jobs;
  for (const auto& [game_id, entry] : registry.games) {
    for (const Binding& binding : entry.bindings) {
      if (binding.gift_id != gift_id) continue;
      // The pointer to the game's key stays valid because nothing changes `registry.games` before
      // the loop below ends. With the next id at 5 and two matching bindings, the jobs get 5 and 6
      // and the counter ends at 7.
      jobs.emplace_back(&game_id,
                        RelayJob{binding.effect_id, viewer, binding.param_id, binding.param, registry.next_request_id++});
    }
  }
  for (auto& [game_id, job] : jobs) {
    auto worker = registry.workers.find(*game_id);
    // A job without a worker is skipped and not added to the drop count.
    if (worker == registry.workers.end()) continue;
    offer(registry, *game_id, worker->second, std::move(job));
  }
}

}  // namespace cv::relay
