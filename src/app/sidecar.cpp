#include "app/sidecar.h"

#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <random>

#include "common/text.h"
#include "runtime/blocking.h"
#include "app/dispatch.h"
#include "app/fanout.h"
#include "app/heartbeat_schedule.h"
#include "app/host_io.h"
#include "atlas/atlas.h"
#include "studio/bridge_flag.h"

namespace cv {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::size_t kOutboundCapacity = 1024;
constexpr std::size_t kConnectorCapacity = 1024;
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
asio::awaitable<bool> handle_line(CoreState& core, std::string_view line) {
  auto text = trim_unicode(line);
  if (text.empty()) co_return true;
  auto parsed = deserialize_host_message(text);
  if (!parsed.message) {
    SidecarMessage error = report::Error{"unparseable host message: " + parsed.error};
    co_await core.out.send(std::move(error));
    co_return true;
  }
  co_await dispatch(core, std::move(*parsed.message));
  co_return !core.stop;
}

// The end of input or a read error: always ends the loop.
void handle_input_end(const InputItem& item) {
  if (auto* error = std::get_if<InputError>(&item)) {
    std::string text = "[sidecar] stdin read error: " + error->message + "\n";
    std::fputs(text.c_str(), stderr);
  }
}

std::atomic<bool> g_early_interrupt{false};

extern "C" void on_early_interrupt(int) { g_early_interrupt = true; }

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

asio::awaitable<void> sidecar_main(asio::any_io_executor io) {
  using namespace asio::experimental::awaitable_operators;
  auto self = co_await asio::this_coro::executor;

  // The interrupt is latched from the very start, so none is lost while a
  // command is being handled or before the loop begins.
  auto wake = std::make_shared<rt::Wake>();
  auto interrupted = std::make_shared<std::atomic<bool>>(false);
  asio::signal_set signals(self, SIGINT);
  signals.async_wait([wake, interrupted](boost::system::error_code ec, int) {
    if (ec == asio::error::operation_aborted) return;
    *interrupted = true;
    wake->notify();
  });
  // One that came before the listener was in place still counts.
  if (g_early_interrupt) *interrupted = true;

  auto outbound = rt::make_channel<SidecarMessage>(kOutboundCapacity);
  auto writer_done = start_stdout_writer(std::move(outbound.rx));
  atlas::install_studio_atlas();
  CoreState core;
  core.ex = io;
  core.out = std::move(outbound.tx);
  SidecarMessage ready = report::Ready{1, static_cast<std::uint32_t>(::getpid())};
  co_await core.out.send(std::move(ready));

  // A walk over every process's command line: file reads, kept off the
  // runtime's workers. Commands wait for it, since some answers depend on it.
  co_await rt::run_blocking([] { refresh_bridge_restart_flag(); });
  auto heartbeat = rt::spawn(io, run_heartbeat(std::chrono::steady_clock::now(), core.out));

  auto connector = rt::make_channel<LiveEvent>(kConnectorCapacity, wake);
  core.connector_tx = connector.tx;
  auto input = rt::make_channel<InputItem>(16, wake);
  start_stdin_reader(io, std::move(input.tx));

  // Each pass starts at a random source so neither can starve the other.
  std::minstd_rand coin(std::random_device{}());
  // The read being worked through, and its next line.
  InputLines pending;
  std::size_t next_line = 0;
  bool running = true;
  while (running && !*interrupted) {
    bool handled = false;
    const int first = static_cast<int>(coin() & 1);
    for (int k = 0; k < 2 && !handled; ++k) {
      bool closed = false;
      if ((first + k) % 2 == 0) {
        if (next_line == pending.count()) {
          if (auto item = input.rx.try_recv(closed)) {
            if (auto* batch = std::get_if<InputLines>(&*item)) {
              pending = std::move(*batch);
              next_line = 0;
            } else {
              handled = true;
              running = false;
              handle_input_end(*item);
            }
          } else if (closed) {
            handled = true;
            running = false;
          }
        }
        if (next_line < pending.count()) {
          handled = true;
          running = co_await handle_line(core, pending.line(next_line++));
        }
      } else if (auto event = connector.rx.try_recv(closed)) {
        handled = true;
        co_await fan_out(core, std::move(*event));
      }
    }
    if (!handled && running && !*interrupted) {
      boost::system::error_code ec;
      co_await wake->wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }

  // Shutdown, in order.
  heartbeat.abort();
  if (core.connector) {
    core.connector->abort();
    core.connector.reset();
  }
  if (core.overlay_commands) {
    OverlayCommand shutdown = overlay::cmd::Shutdown{};
    co_await core.overlay_commands->send(std::move(shutdown));
  }
  core.forwarder.reset();
  core.overlay_commands.reset();
  core.out.reset();

  asio::steady_timer deadline(self, kWriterGrace);
  boost::system::error_code ec1, ec2;
  co_await (writer_done->wait(asio::redirect_error(asio::use_awaitable, ec1)) ||
            deadline.async_wait(asio::redirect_error(asio::use_awaitable, ec2)));
  signals.cancel();
}

}  // namespace cv
