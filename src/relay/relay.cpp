#include "relay/relay.h"

#include <chrono>
#include <optional>
#include <utility>

#include "runtime/task.h"
#include "relay/http_worker.h"
#include "relay/probe.h"
#include "relay/registry.h"
#include "relay/tcp_worker.h"

namespace cv::relay {

namespace asio = boost::asio;

void configure(const asio::any_io_executor& ex, RelayGames games) {
  auto access = relay_state_lock();
  apply_configure(access.registry, std::move(games), [&ex](WorkerStart start) {
    if (start.target.protocol == "tcp") {
      rt::spawn(ex, run_tcp_relay_worker(std::move(start.game_id), std::move(start.target), std::move(start.jobs),
                                         std::move(start.connected)));
    } else {
      rt::spawn(ex, run_http_relay_worker(std::move(start.target), std::move(start.jobs)));
    }
  });
}

report::RelayFireResult fire(const cmd::RelayFire& command) {
  auto access = relay_state_lock();
  return apply_fire(access.registry, command);
}

void fire_gift(std::uint64_t gift_id, const std::string& viewer) {
  auto access = relay_state_lock();
  apply_gift(access.registry, gift_id, viewer);
}

namespace {

constexpr const char* kProbeNotConfigured = "not configured";
constexpr const char* kProbeNotListening = "not listening";
constexpr const char* kProbeTimedOut = "timed out";

struct ProbeTarget {
  GameTarget target;
  bool connected = false;
};

std::optional<ProbeTarget> probe_target(const std::string& game_id) {
  auto access = relay_state_lock();
  auto game = access.registry.games.find(game_id);
  if (game == access.registry.games.end()) return std::nullopt;
  auto worker = access.registry.workers.find(game_id);
  bool connected = worker != access.registry.workers.end() && worker->second.connected->load();
  return ProbeTarget{game->second.target, connected};
}

}  // namespace

asio::awaitable<void> probe(std::uint64_t id, std::string game_id, rt::Sender<SidecarMessage> out) {
  const auto deadline = std::chrono::steady_clock::now() + kProbeDeadline;
  report::RelayProbeResult result{id, false, ""};
  auto found = probe_target(game_id);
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

namespace test_hooks {

void reset() {
  {
    auto access = relay_state_lock();
    access.registry = RelayRegistry{};
  }
  reset_request_ids();
}

}  // namespace test_hooks

}  // namespace cv::relay
