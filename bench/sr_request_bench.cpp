// The game host's own CPU for one Spin Royale spin request that draws a new
// pick, with few and with many presets known: the page-event handler run on
// the game strand behind its route's admission, no sockets, the page emits
// kept only for the pick they carry.
//
// Presets are made known as sr_spin_bench.mjs makes them: the host names
// each in an "updateSettings" control, then a board page (srPicks 2, a
// document of its own) connects, reports a wheel of 4 players, asks for a
// spin, gets its pick and leaves. The measured board reports a wheel of 30
// slices and keeps asking, each time reporting the slice of its last pick
// as missing, which drops that pick and draws another. No tick runs, so no
// save is written during the timing; the saves the requests hand to the
// store writers (none expected: the tick saves) are counted, not written,
// and so are the allocations a request makes (operator new, this binary's own).
//
// BM_SrIdleTick: Spin Royale's part of the game tick once a second on the
// same hosts, no match running and nothing to save: what it costs to find
// that no clock counts.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "discarding_page_io.h"
#include "temp_state_main.h"
#include "common/clock.h"
#include "games/spin_royale/tick.h"
#include "host/host_message.h"
#include "overlay/game_host/connect/connect.h"
#include "overlay/game_host/commands/control.h"
#include "overlay/game_host/page_way/page_admission.h"
#include "overlay/game_host/connect/presence.h"
#include "overlay/game_host/store_files/save_writers.h"
#include "overlay/game_host/state.h"
#include "overlay/pages/page_routes.h"

namespace {

std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

// Out of line, so the compiler never sees a new-ed pointer reach free().
[[gnu::noinline]] void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace cv;
using namespace cv::overlay::game;
namespace asio = boost::asio;

constexpr int kSlices = 30;
constexpr int kBulkSlices = 4;
constexpr std::uint64_t kStart = 1'700'000'000'000;
const std::string kMeasured = "measured-preset";

// Keeps the pick of the last spin command sent to a socket; drops the rest.
class PickKeepingPageIo final : public bench::DiscardingPageIo {
 public:
  void emit_socket(std::string, std::string event, Json payload) override {
    if (event != "overlay:control" || !payload.is_object()) return;
    auto command = payload.find("command");
    if (command == payload.end() || *command != "spin") return;
    auto slice = payload.find("winnerSliceId");
    last_pick = slice != payload.end() && slice->is_string() ? slice->get<std::string>() : std::string();
    ++spins;
  }

  std::string last_pick;
  std::uint64_t spins = 0;
};

Json wheel(int players, std::uint64_t timestamp) {
  Json list = Json::array();
  for (int u = 0; u < players; ++u) {
    list.push_back({{"id", "c" + std::to_string(u)},
                    {"userId", "u" + std::to_string(u)},
                    {"name", "Viewer " + std::to_string(u)},
                    {"coins", 10 + u}});
  }
  return {{"players", std::move(list)}, {"timestamp", timestamp}, {"gameState", Json::object()}};
}

// A game host with `known` presets known and the measured board connected.
class Host {
 public:
  explicit Host(int known) : pages_(std::make_shared<PickKeepingPageIo>()) {
    auto channel = rt::make_channel<SidecarMessage>(1 << 20);
    host_rx_ = std::move(channel.rx);
    state_ = std::make_shared<OverlayServerState>(io_.get_executor(), pages_, std::move(channel.tx),
                                                  std::make_shared<const OverlayConfig>(), kStart);
    state_->spin_royale.guard_on = true;  // as the service starts
    install_counting_writers();
    for (int i = 0; i + 1 < known; ++i) make_known("preset-" + std::to_string(i), kBulkSlices, false);
    measured_ = make_known(kMeasured, kSlices, true);
    last_pick_ = pages_->last_pick;
    spins_ = pages_->spins;
  }

  ~Host() {
    state_->tasks.close();
    io_.restart();
    io_.poll();
  }

  // One request reporting the last pick's slice as missing; throws unless it drew another.
  void request() {
    Json payload = Json::object();
    payload["missing"] = last_pick_;
    page_event(measured_, "spinRoyale:spinRequest", std::move(payload));
    if (pages_->spins != spins_ + 1 || pages_->last_pick.empty() || pages_->last_pick == last_pick_) {
      throw std::runtime_error("the spin request drew no new pick");
    }
    spins_ = pages_->spins;
    last_pick_ = pages_->last_pick;
    bool closed = false;
    while (host_rx_.try_recv(closed)) {
    }
  }

  std::uint64_t saves() const { return *saves_; }

  // Spin Royale's tick a second after the last; the saves it leaves go to the writers.
  // Called off the strand: nothing else runs while the benchmark does.
  void tick() {
    tick_at_ += 1000;
    (void)sr_game_tick(state_->spin_royale, tick_at_);
    hand_saves(*state_);
  }

 private:
  // Writers that count what they are handed and write nothing.
  void install_counting_writers() {
    auto count = [saves = saves_](const StoreWriter::Payload&) {
      ++*saves;
      return true;
    };
    auto now = [](std::function<void()> job) { job(); };
    auto writers = std::make_shared<SaveWriters>();
    writers->spin_royale = StoreWriter::make(count, now, [] {});
    writers->spin_royale_history = StoreWriter::make(count, now, [] {});
    writers->disc_drop = StoreWriter::make(count, now, [] {});
    writers->champions = StoreWriter::make(count, now, [] {});
    state_->save_writers = std::move(writers);
  }

  // Runs `body` on the game strand until it returns, then what is ready (not the timers it left).
  void run(asio::awaitable<void> body) {
    bool done = false;
    std::exception_ptr failure;
    asio::co_spawn(state_->game, std::move(body), [&](std::exception_ptr e) {
      done = true;
      failure = e;
    });
    io_.restart();
    while (!done && io_.run_one() > 0) {
    }
    io_.poll();
    if (failure) std::rethrow_exception(failure);
    if (!done) throw std::runtime_error("a host step did not end");
  }

  void page_event(const std::shared_ptr<PageSocket>& page, std::string name, Json payload) {
    PageEvent event{page->token, page->id, false, std::move(name), std::move(payload),
                    std::shared_ptr<const std::atomic<bool>>(page, &page->gone)};
    const auto routes = overlay::pages::page_routes();
    const auto route = std::find_if(routes.begin(), routes.end(), [&](const PageRoute& r) { return r.name == event.name; });
    if (route == routes.end()) throw std::runtime_error("no route for " + event.name);
    run([](OverlayServerState& state, const PageRoute& r, PageEvent e) -> asio::awaitable<void> {
      if (page_event_admitted(state, r.admission, e)) co_await r.handler(state, std::move(e));
    }(*state_, *route, std::move(event)));
  }

  std::shared_ptr<PageSocket> make_known(const std::string& token, int players, bool keep) {
    cmd::GameControl control{"spinRoyale", "updateSettings", token, Json{{"settings", Json::object()}}};
    run(handle_game_control(*state_, std::move(control)));
    auto page = std::make_shared<PageSocket>("socket-" + token, token, false);
    ConnectAuth auth;
    auth.token = token;
    auth.sr_picks = 2;
    auth.sr_doc = "doc-" + token;
    run(connect_overlay_page(state_, page, auth));
    page_event(page, "spinRoyale:playerSync", wheel(players, kStart));
    const std::uint64_t spins = pages_->spins;
    page_event(page, "spinRoyale:spinRequest", Json::object());
    if (pages_->spins != spins + 1 || pages_->last_pick.empty()) throw std::runtime_error("no server pick for " + token);
    bool closed = false;
    while (host_rx_.try_recv(closed)) {
    }
    if (keep) return page;
    page->gone = true;
    run(on_overlay_disconnect(state_, page));
    return nullptr;
  }

  asio::io_context io_;
  std::shared_ptr<PickKeepingPageIo> pages_;
  rt::Receiver<SidecarMessage> host_rx_;
  StatePtr state_;
  std::shared_ptr<std::uint64_t> saves_ = std::make_shared<std::uint64_t>(0);
  std::shared_ptr<PageSocket> measured_;
  std::string last_pick_;
  std::uint64_t spins_ = 0;
  std::uint64_t tick_at_ = now_ms();
};

// One host per setting, made once: 10,000 presets take a while to make known.
std::map<int, std::unique_ptr<Host>> g_hosts;

Host& host_with(int known) {
  auto& host = g_hosts[known];
  if (!host) host = std::make_unique<Host>(known);
  return *host;
}

void BM_SrSpinRequest(benchmark::State& bench) {
  Host& host = host_with(static_cast<int>(bench.range(0)));
  const std::uint64_t saves0 = host.saves();
  const std::uint64_t allocations0 = g_allocations.load();
  for (auto _ : bench) host.request();
  bench.counters["allocations_per_request"] = benchmark::Counter(
      static_cast<double>(g_allocations.load() - allocations0), benchmark::Counter::kAvgIterations);
  bench.counters["saves_per_request"] =
      benchmark::Counter(static_cast<double>(host.saves() - saves0), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SrSpinRequest)->ArgName("known")->Arg(10)->Arg(10'000)->Unit(benchmark::kMicrosecond);

void BM_SrIdleTick(benchmark::State& bench) {
  Host& host = host_with(static_cast<int>(bench.range(0)));
  host.tick();  // the save the requests left due
  const std::uint64_t saves0 = host.saves();
  for (auto _ : bench) host.tick();
  bench.counters["saves_per_tick"] =
      benchmark::Counter(static_cast<double>(host.saves() - saves0), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SrIdleTick)->ArgName("known")->Arg(10)->Arg(10'000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  const int status = cv::bench::run_with_temp_state(argc, argv, "cv-sr-request-bench");
  g_hosts.clear();
  return status;
}
