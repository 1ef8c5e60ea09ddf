#include "relay/relay.h"

#include <chrono>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "runtime/task.h"
#include "relay/http_worker.h"
#include "relay/probe.h"
#include "relay/registry.h"
#include "relay/tcp_worker.h"

namespace cv::relay {

namespace asio = boost::asio;

namespace {

constexpr const char* kProbeNotConfigured = "not configured";
constexpr const char* kProbeNotListening = "not listening";
constexpr const char* kProbeTimedOut = "timed out";

// What a probe needs of the registry, read when the relay takes the probe.
struct ProbeTarget {
  GameTarget target;
  bool connected = false;
};

std::optional<ProbeTarget> probe_target(const RelayRegistry& registry, const std::string& game_id) {
  auto game = registry.games.find(game_id);
  if (game == registry.games.end()) return std::nullopt;
  auto worker = registry.workers.find(game_id);
  bool connected = worker != registry.workers.end() && worker->second.connected->load();
  return ProbeTarget{game->second.target, connected};
}

asio::awaitable<void> run_probe(std::uint64_t id, std::optional<ProbeTarget> found, rt::Sender<SidecarMessage> out) {
  const auto deadline = std::chrono::steady_clock::now() + kProbeDeadline;
  report::RelayProbeResult result{id, false, ""};
  if (!found) {
    result.reason = kProbeNotConfigured;
  } else if (found->target.protocol == "tcp") {
    result.listening = found->connected;
  } else {
    auto outcome = co_await try_connect(found->target.host, found->target.port, deadline);
    result.listening = outcome == ConnectOutcome::Connected;
    if (outcome == ConnectOutcome::TimedOut) result.reason = kProbeTimedOut;
  }
  if (!result.listening && result.reason.empty()) result.reason = kProbeNotListening;
  SidecarMessage message = std::move(result);
  co_await out.send(std::move(message));
}

rt::TaskHandle start_worker(const asio::any_io_executor& ex, WorkerStart start) {
  if (start.target.protocol == "tcp") {
    return rt::spawn(ex, run_tcp_relay_worker(std::move(start.game_id), std::move(start.target),
                                              std::move(start.jobs), std::move(start.connected)));
  }
  return rt::spawn(ex, run_http_relay_worker(std::move(start.target), std::move(start.jobs)));
}

// The host hears of the jobs it fired that a configure dropped with their
// worker; the line is a tally, which no queue drops.
SidecarMessage dropped_jobs_line(const DroppedJobs& dropped) {
  return report::Log{"warn",
                     "dropped " + std::to_string(dropped.count) + " relay job(s) queued for " + dropped.game_id +
                         ": relay_configure stopped its worker",
                     true};
}

}  // namespace

asio::awaitable<void> run_relay(asio::any_io_executor ex, rt::Receiver<RelayCommand> commands,
                                rt::Sender<SidecarMessage> out) {
  RelayRegistry registry;
  const StartWorker start = [&ex](WorkerStart worker) { return start_worker(ex, std::move(worker)); };
  while (auto command = co_await commands.recv()) {
    if (auto* configure = std::get_if<relay_cmd::Configure>(&*command)) {
      const auto dropped_jobs = apply_configure(registry, std::move(configure->games), start);
      for (const auto& dropped : dropped_jobs) {
        SidecarMessage line = dropped_jobs_line(dropped);
        co_await out.send(std::move(line));
      }
    } else if (auto* fire = std::get_if<relay_cmd::Fire>(&*command)) {
      SidecarMessage answer = apply_fire(registry, *fire);
      co_await out.send(std::move(answer));
    } else if (auto* gift = std::get_if<relay_cmd::Gift>(&*command)) {
      apply_gift(registry, gift->gift_id, gift->viewer);
    } else {
      const auto& probe = std::get<relay_cmd::Probe>(*command);
      rt::spawn(ex, run_probe(probe.id, probe_target(registry, probe.game_id), out));
    }
  }
}

// What waits in the link, shared with the task that hands it on: the
// main task offers while that task, on another thread, takes.
struct RelayLink::Waiting {
  std::mutex mutex;
  rt::Sender<RelayCommand> commands;
  rt::Sender<SidecarMessage> out;
  std::deque<RelayCommand> queue;  // at most one configure, and probes
  std::size_t probes = 0;
  bool handing = false;  // the task runs: what is offered goes behind it
  bool closed = false;   // the relay has ended
  std::uint64_t superseded = 0;  // configures not told to the host yet
  std::chrono::steady_clock::time_point told{};
};

namespace {

constexpr auto kReportGap = std::chrono::seconds(1);

// Tells the host of the configures dropped since the last line, at most once
// a second unless `now`, never waiting: a full host channel keeps the count.
// Called under the lock.
void report_superseded(RelayLink::Waiting& w, bool now) {
  if (w.superseded == 0) return;
  const auto t = std::chrono::steady_clock::now();
  if (!now && t - w.told < kReportGap) return;
  SidecarMessage line = report::Log{"warn", "dropped " + std::to_string(w.superseded) +
                                                " relay_configure for the game relay, which is not keeping up",
                                    true};
  if (w.out.try_send(std::move(line)) != rt::TrySend::Sent) return;
  w.superseded = 0;
  w.told = t;
}

std::optional<std::uint64_t> probe_id(const RelayCommand& command) {
  if (const auto* probe = std::get_if<relay_cmd::Probe>(&command)) return probe->id;
  return std::nullopt;
}

asio::awaitable<void> hand_on(std::shared_ptr<RelayLink::Waiting> waiting) {
  auto& w = *waiting;
  std::vector<std::uint64_t> unanswered;
  for (;;) {
    std::optional<RelayCommand> next;
    {
      std::lock_guard lock(w.mutex);
      if (w.queue.empty()) {
        w.handing = false;
        report_superseded(w, true);
        co_return;
      }
      next.emplace(std::move(w.queue.front()));
      w.queue.pop_front();
      if (std::holds_alternative<relay_cmd::Probe>(*next)) --w.probes;
    }
    const auto sending_probe = probe_id(*next);
    const bool sent = co_await w.commands.send(std::move(*next));
    if (sent) continue;
    // The relay has ended: what waits never reaches it, and each probe
    // gets the answer the link gives when no relay runs.
    std::lock_guard lock(w.mutex);
    w.closed = true;
    w.handing = false;
    if (sending_probe) unanswered.push_back(*sending_probe);
    for (const auto& command : w.queue) {
      if (auto id = probe_id(command)) unanswered.push_back(*id);
    }
    w.queue.clear();
    w.probes = 0;
    break;
  }
  for (const auto id : unanswered) {
    SidecarMessage answer = report::RelayProbeResult{id, false, kProbeNotConfigured};
    if (!co_await w.out.send(std::move(answer))) co_return;
  }
}

}  // namespace

RelayLink::RelayLink(asio::any_io_executor ex, rt::Sender<RelayCommand> commands, rt::Sender<SidecarMessage> out)
    : ex_(std::move(ex)), commands_(std::move(commands)), waiting_(std::make_shared<Waiting>()) {
  waiting_->commands = commands_;
  waiting_->out = std::move(out);
}

void RelayLink::configure(RelayGames games) {
  bound_gifts_.clear();
  for (const auto& [game_id, entry] : games) {
    for (const Binding& binding : entry.bindings) bound_gifts_.insert(binding.gift_id);
  }
  offer(relay_cmd::Configure{std::move(games)});
}

bool RelayLink::offer(RelayCommand command) const {
  if (!waiting_) return false;
  auto& w = *waiting_;
  std::lock_guard lock(w.mutex);
  if (w.closed) return false;
  if (w.handing && commands_.closed()) {
    // The task still hands on, but the relay is gone: it answers what waits.
    w.closed = true;
    return false;
  }
  if (!w.handing) {
    switch (commands_.try_send_keeping(command)) {
      case rt::TrySend::Sent: return true;
      case rt::TrySend::Closed: w.closed = true; return false;
      case rt::TrySend::Full: break;
    }
  }
  if (std::holds_alternative<relay_cmd::Configure>(command)) {
    // The newest configure is what the games are to become: it takes the
    // place of one that still waits.
    for (auto& queued : w.queue) {
      if (std::holds_alternative<relay_cmd::Configure>(queued)) {
        queued = std::move(command);
        ++w.superseded;
        report_superseded(w, false);
        return true;
      }
    }
  } else {
    ++w.probes;
  }
  w.queue.push_back(std::move(command));
  if (!w.handing) {
    w.handing = true;
    rt::spawn(ex_, hand_on(waiting_));
  }
  return true;
}

bool RelayLink::offer_job(RelayCommand command) const {
  if (commands_.size() >= kRelayJobLimit) return false;
  // Nothing goes ahead of a configure or probe that waits.
  if (waiting_) {
    std::lock_guard lock(waiting_->mutex);
    if (waiting_->handing) return false;
  }
  return commands_.try_send(std::move(command)) == rt::TrySend::Sent;
}

std::optional<report::RelayFireResult> RelayLink::fire(cmd::RelayFire command) const {
  const auto id = command.id;
  if (offer_job(std::move(command))) return std::nullopt;
  return report::RelayFireResult{id, false, kQueueFull};
}

void RelayLink::fire_gift(std::uint64_t gift_id, std::string viewer) const {
  if (!binds_gift(gift_id)) return;
  offer_job(relay_cmd::Gift{gift_id, std::move(viewer)});
}

std::optional<report::RelayProbeResult> RelayLink::probe(cmd::RelayProbe command) const {
  const auto id = command.id;
  if (waiting_) {
    std::lock_guard lock(waiting_->mutex);
    if (waiting_->probes >= kRelayWaitingProbes) return report::RelayProbeResult{id, false, kQueueFull};
  }
  if (offer(std::move(command))) return std::nullopt;
  return report::RelayProbeResult{id, false, kProbeNotConfigured};
}

}  // namespace cv::relay
