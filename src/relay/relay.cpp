#include "relay/relay.h"

#include <chrono>
#include <utility>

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

void start_worker(const asio::any_io_executor& ex, WorkerStart start) {
  if (start.target.protocol == "tcp") {
    rt::spawn(ex, run_tcp_relay_worker(std::move(start.game_id), std::move(start.target), std::move(start.jobs),
                                       std::move(start.connected)));
  } else {
    rt::spawn(ex, run_http_relay_worker(std::move(start.target), std::move(start.jobs)));
  }
}

}  // namespace

asio::awaitable<void> run_relay(asio::any_io_executor ex, rt::Receiver<RelayCommand> commands,
                                rt::Sender<SidecarMessage> out) {
  RelayRegistry registry;
  const StartWorker start = [&ex](WorkerStart worker) { start_worker(ex, std::move(worker)); };
  while (auto command = co_await commands.recv()) {
    if (auto* configure = std::get_if<relay_cmd::Configure>(&*command)) {
      apply_configure(registry, std::move(configure->games), start);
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

RelayLink::RelayLink(asio::any_io_executor ex, rt::Sender<RelayCommand> commands)
    : ex_(std::move(ex)), commands_(std::move(commands)) {}

asio::awaitable<void> RelayLink::configure(RelayGames games) {
  bound_gifts_.clear();
  for (const auto& [game_id, entry] : games) {
    for (const Binding& binding : entry.bindings) bound_gifts_.insert(binding.gift_id);
  }
  RelayCommand command = relay_cmd::Configure{std::move(games)};
  co_await commands_.send(std::move(command));
}

bool RelayLink::offer_job(RelayCommand command) const {
  if (commands_.size() >= kRelayJobLimit) return false;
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
  RelayCommand queued = std::move(command);
  switch (commands_.try_send_keeping(queued)) {
    case rt::TrySend::Sent: return std::nullopt;
    case rt::TrySend::Closed: return report::RelayProbeResult{id, false, kProbeNotConfigured};
    case rt::TrySend::Full: break;
  }
  // Like any one-off request, the probe may take its time; the main task
  // must not.
  rt::spawn(ex_, [](rt::Sender<RelayCommand> commands, RelayCommand queued) -> asio::awaitable<void> {
    co_await commands.send(std::move(queued));
  }(commands_, std::move(queued)));
  return std::nullopt;
}

}  // namespace cv::relay
