#include "app/sidecar.h"

#include <unistd.h>

#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <optional>
#include <variant>

#include "common/text.h"
#include "runtime/blocking.h"
#include "runtime/select.h"
#include "app/components_end.h"
#include "app/dispatch.h"
#include "app/fanout.h"
#include "app/host_channel.h"
#include "app/heartbeat_schedule.h"
#include "app/host_ending.h"
#include "app/host_io.h"
#include "atlas/atlas.h"
#include "studio/bridge_flag.h"

namespace cv {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::size_t kConnectorCapacity = 1024;
// Host lines gathered before they are written even while more keeps coming.
constexpr std::size_t kHostBatchLimit = 64;
constexpr auto kWriterGrace = 2s;

asio::awaitable<void> run_heartbeat(std::chrono::steady_clock::time_point start,
                                    rt::Sender<SidecarMessage> out) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto due = start + kHeartbeatPeriod;
  for (;;) {
    timer.expires_at(due);
    co_await timer.async_wait(asio::use_awaitable);
    auto now = std::chrono::steady_clock::now();
    auto uptime = std::chrono::duration_cast<std::chrono::seconds>(now - start).count();
    SidecarMessage beat = report::Heartbeat{static_cast<std::uint64_t>(uptime)};
    if (!co_await out.send(std::move(beat))) co_return;
    due = next_heartbeat_due(due, std::chrono::steady_clock::now());
  }
}

// Handles one input line; false when the line ends the loop.
asio::awaitable<bool> handle_line(CoreState& core, HostParse parsed) {
  if (!parsed.message) {
    SidecarMessage error = report::Error{"unparseable host message: " + parsed.error};
    co_await to_host(core, std::move(error));
    co_return true;
  }
  co_await dispatch(core, std::move(*parsed.message));
  co_return !core.stop;
}

// A host line, or how the host's input ended.
using HostInput = std::variant<HostParse, InputEnd, InputError>;

// The host's lines one at a time, as a Select source: a read's lines take
// their turns singly, so a long read does not hold live events back.
class HostLines {
 public:
  using value_type = HostInput;

  explicit HostLines(std::shared_ptr<HostInputQueue> reads) : reads_(std::move(reads)) {}
  HostLines(HostLines&&) = default;
  // The reader stops once the core has gone.
  ~HostLines() {
    if (reads_) reads_->close();
  }

  std::shared_ptr<rt::Wake> wake() const { return reads_->wake(); }

  std::optional<value_type> try_recv(bool& closed) {
    closed = false;
    while (next_ == batch_.lines.size()) {
      auto item = reads_->try_pop(closed);
      if (!item) return std::nullopt;
      if (auto* end = std::get_if<InputEnd>(&*item)) return value_type(*end);
      if (auto* error = std::get_if<InputError>(&*item)) return value_type(std::move(*error));
      batch_ = std::move(std::get<InputLines>(*item));
      next_ = 0;
    }
    return value_type(std::move(batch_.lines[next_++]));
  }

 private:
  std::shared_ptr<HostInputQueue> reads_;
  InputLines batch_;
  std::size_t next_ = 0;
};

struct Interrupted {};

std::atomic<bool> g_early_interrupt{false};

extern "C" void on_early_interrupt(int) { g_early_interrupt = true; }

// The interrupt, latched from the very start: none is lost while a command
// is being handled or before the loop begins, and it ends any wait for the
// host's output at once.
rt::Receiver<Interrupted> latch_interrupt(asio::signal_set& signals, const std::shared_ptr<HostEnding>& ending,
                                          std::shared_ptr<rt::Wake> wake) {
  auto interrupt = rt::make_channel<Interrupted>(1, std::move(wake));
  signals.async_wait([tx = interrupt.tx, ending](boost::system::error_code ec, int) {
    if (ec == asio::error::operation_aborted) return;
    ending->interrupt();
    tx.try_send(Interrupted{});
  });
  // One that came before the listener was in place still counts.
  if (g_early_interrupt) {
    ending->interrupt();
    interrupt.tx.try_send(Interrupted{});
  }
  return std::move(interrupt.rx);
}

// What the core started, told to end; nothing here waits.
void stop_components(CoreState& core) {
  if (core.connector) {
    core.connector->abort();
    core.connector.reset();
  }
  if (core.overlay_commands) {
    // Queued behind what the server has not taken yet, without waiting:
    // a stalled server must not hold up the exit.
    OverlayCommand shutdown = overlay::cmd::Shutdown{};
    core.overlay_commands->offer(std::move(shutdown), "shutdown");
    std::move(*core.overlay_commands).finish();
  }
  core.forwarder.reset();
  core.overlay_commands.reset();
  core.relay = {};  // the relay ends once it has handled what it was sent
  core.out.reset();
}

// Once the host has left a write waiting the whole drain bound after the
// end of its input or its shutdown line, every wait for room on the way to
// it ends: the channel is closed for every sender (the core's own, the
// overlay server's outbox, the relay's and the one-off tasks'), and what
// waited in it is lost with the writer. Holds no sender, so the writer
// still ends as soon as every sender has gone.
asio::awaitable<void> let_go_of_a_stalled_host(std::shared_ptr<HostEnding> ending,
                                               rt::ChannelCloser<SidecarMessage> out,
                                               std::shared_ptr<std::uint64_t> lost) {
  co_await ending->wait_stalled();
  *lost += out.close();
}

}  // namespace

void latch_early_interrupts() { std::signal(SIGINT, on_early_interrupt); }

void report_main_task_failure(std::exception_ptr failure) {
  std::string what = "unknown exception";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  std::string text = "[sidecar] main task failed: " + what + "\n";
  std::fputs(text.c_str(), stderr);
}

asio::awaitable<void> sidecar_main(asio::any_io_executor io, asio::any_io_executor services) {
  auto self = co_await asio::this_coro::executor;

  // The main loop waits on host lines, live events and the interrupt at
  // once.
  auto wake = std::make_shared<rt::Wake>();
  auto ending = std::make_shared<HostEnding>(kWriterGrace);
  asio::signal_set signals(self, SIGINT);
  rt::Receiver<Interrupted> interrupt = latch_interrupt(signals, ending, wake);

  auto outbound = make_host_channel();
  const auto closer = outbound.tx.closer();
  auto writer = start_stdout_writer(std::move(outbound.rx), STDOUT_FILENO, ending);
  auto lost_at_stall = std::make_shared<std::uint64_t>(0);
  auto stall = rt::spawn(io, let_go_of_a_stalled_host(ending, closer, lost_at_stall));
  atlas::install_studio_atlas();
  CoreState core;
  core.ending = ending;
  core.ex = io;
  core.services = services;
  core.out = std::move(outbound.tx);
  core.host_output = writer.output;
  SidecarMessage ready = report::Ready{1, static_cast<std::uint32_t>(::getpid())};
  co_await core.out.send(std::move(ready));

  // A walk over every process's command line: file reads, kept off the
  // runtime's workers. Commands wait for it, since some answers depend on it.
  co_await rt::run_blocking([] { refresh_bridge_restart_flag(); });
  auto heartbeat = rt::spawn(io, run_heartbeat(std::chrono::steady_clock::now(), core.out));
  auto relay = rt::make_channel<relay::RelayCommand>(relay::kRelayQueueCapacity);
  core.relay = relay::RelayLink(services, std::move(relay.tx), core.out);
  rt::spawn(services, relay::run_relay(services, std::move(relay.rx), core.out));

  auto connector = rt::make_channel<studio::ConnectorOutput>(kConnectorCapacity, wake);
  core.connector_tx = connector.tx;
  auto input = std::make_shared<HostInputQueue>(kHostReadAhead, wake);
  start_stdin_reader(input, ending);

  // The interrupt comes first, so one latched at start-up ends the loop
  // before any line is handled.
  rt::Select inputs(std::move(interrupt), HostLines(std::move(input)), std::move(connector.rx));
  constexpr std::size_t kHostSource = 1;
  for (;;) {
    // Seen here too when a wait for the host's output was what it ended.
    if (ending->interrupted()) break;
    // Whatever is ready is taken without a wait: a coroutine per line would
    // show in the line rate.
    auto item = inputs.try_recv();
    if (!item) {
      // Nothing more is ready: the events' lines go out before the wait.
      co_await flush_host_batch(core);
      item = co_await inputs.recv();
    }
    if (!item) break;
    // Anything else the loop sends goes after the events before it.
    auto* connector_output = std::get_if<studio::ConnectorOutput>(&*item);
    const bool live_event = connector_output && std::holds_alternative<LiveEvent>(*connector_output);
    if (!live_event || core.host_batch.size() >= kHostBatchLimit) co_await flush_host_batch(core);
    if (auto* host = std::get_if<HostInput>(&*item)) {
      if (auto* line = std::get_if<HostParse>(host)) {
        if (!co_await handle_line(core, std::move(*line))) break;
        continue;
      }
      if (auto* error = std::get_if<InputError>(host)) {
        std::string text = "[sidecar] stdin read error: " + error->message + "\n";
        std::fputs(text.c_str(), stderr);
      }
      break;  // the end of input, or a read error
    }
    if (connector_output) {
      if (auto* event = std::get_if<LiveEvent>(connector_output)) {
        co_await fan_out(core, std::move(*event));
      } else {
        co_await to_host(core, std::move(std::get<SidecarMessage>(*connector_output)));
      }
      continue;
    }
    if (std::holds_alternative<Interrupted>(*item)) break;
    // Input that closed without its end (the reader could not hand it
    // over) ends the loop; the other sources stay open while this task runs.
    if (std::get<rt::SourceClosed>(*item).source == kHostSource) break;
  }

  // Shutdown, in order.
  co_await flush_host_batch(core);
  heartbeat.abort();
  stop_components(core);

  const auto deadline = std::chrono::steady_clock::now() + kWriterGrace;
  const bool written = co_await await_components_end(core, *writer.done, deadline);
  stall.abort();
  signals.cancel();
  if (!written) {
    // Lost with the writer: what it held, what waited for it, and what
    // found no room once waiting had stopped paying off.
    const auto lost =
        *lost_at_stall + closer.close() + closer.refused() + writer.output->unwritten() + core.unsent;
    if (lost > 0) {
      const std::string text =
          "[sidecar] " + std::to_string(lost) + " line(s) for the host were not written: it was not reading\n";
      std::fputs(text.c_str(), stderr);
    }
  }
}

}  // namespace cv
