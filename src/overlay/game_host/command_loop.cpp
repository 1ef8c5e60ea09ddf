// One pass per input: whichever of the two channels has an item, chosen at
// random when both have, so a flood of live events cannot hold back the
// host's commands or the other way round. Each item is handled to its end
// before the next is taken.
#include "overlay/game_host/command_loop.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <random>
#include <string>
#include <utility>
#include <variant>

#include "common/clock.h"
#include "games/page_events.h"
#include "overlay/game_host/cloud/cloud_requests.h"
#include "overlay/game_host/commands/broadcasts.h"
#include "overlay/game_host/commands/control.h"
#include "overlay/game_host/commands/query.h"
#include "overlay/game_host/live/live_intake.h"
#include "overlay/game_host/page_way/host_send.h"
#include "overlay/game_host/spin_royale/sr_guard.h"
#include "overlay/game_host/store_files/save_writers.h"
#include "runtime/select.h"

namespace cv::overlay::game {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kShutdownReason = "desktop-stop";
constexpr std::string_view kGuardLogPrefix = "[OverlayServer] SR guard ";
constexpr std::string_view kGuardUnchanged = " (unchanged)";
// How long pages get to receive the shutdown notice before they are cut off.
constexpr auto kShutdownNoticeGrace = 50ms;
// How long the shutdown waits for an aborted tick pass to end, and how often it looks.
constexpr auto kTickEndWait = 2000ms;
constexpr auto kTickEndPoll = 2ms;

// Enforce: the presets the guard already knows keep playing unguarded until
// their next round opens. Observe: nothing the guard picked is pending.
void apply_guard_mode(SpinRoyaleState& sr, bool enforce) {
  sr.guard_on = enforce;
  for (auto& [token, preset] : sr.presets) {
    sr_touch(sr, token, preset);
    preset.excluded = enforce && (preset.match || preset.player_sync || preset.guard);
    if (enforce || !preset.guard) continue;
    SrGuardRecord& record = *preset.guard;
    record.pick.reset();
    record.sent_to.reset();
    record.retry_note.reset();
    record.awaiting_newer_sync = false;
    record.result_reported_at = 0;
  }
  std::erase_if(sr.presets, [](const auto& entry) { return entry.second.empty(); });
  sr.dirty = true;  // the tick saves it
}

// Handles one host command; false for the shutdown.
asio::awaitable<bool> handle_command(OverlayServerState& state, OverlayCommand command) {
  if (auto* control = std::get_if<cmd::GameControl>(&command)) {
    co_await handle_game_control(state, std::move(*control));
  } else if (auto* query = std::get_if<cmd::GameQuery>(&command)) {
    co_await handle_game_query(state, std::move(*query));
  } else if (auto* reply = std::get_if<cmd::CloudVouchResult>(&command)) {
    complete_cloud_request(state, reply->id, reply->ok, std::move(reply->data));
  } else if (auto* guard = std::get_if<cmd::SetSrGuard>(&command)) {
    co_await set_sr_guard_mode(state, guard->enforce);
  } else if (auto* broadcast = std::get_if<cmd::Broadcast>(&command)) {
    co_await handle_overlay_broadcast(state, std::move(broadcast->method), std::move(broadcast->args));
  } else if (std::holds_alternative<cmd::Shutdown>(command)) {
    co_return false;
  }
  // The input state is never acted on.
  co_return true;
}

}  // namespace

Json server_shutdown_notice(std::uint64_t at) {
  Json notice = Json::object();
  notice["reason"] = std::string(kShutdownReason);
  notice["at"] = at;
  return notice;
}

asio::awaitable<void> set_sr_guard_mode(OverlayServerState& state, bool enforce) {
  const bool changed = state.spin_royale.guard_on != enforce;
  if (changed) apply_guard_mode(state.spin_royale, enforce);
  // Observing holds nothing back: every held preset goes free and what the
  // guard had noted goes, with the mode, before anything waits.
  std::vector<std::string> released;
  if (changed && !enforce) {
    released = lift_all_holds(state);
    state.sr_presets.drop_all<&SrHostPreset::reject_notes>();
  }
  std::string text(kGuardLogPrefix);
  text += enforce ? "enforce" : "observe";
  if (!changed) text += kGuardUnchanged;
  SidecarMessage line = report::Log{"info", std::move(text)};
  co_await send_host(state, std::move(line));
  if (!changed || enforce) co_return;
  // Then the released pages are unpaused, and every page stops waiting for
  // server picks.
  co_await unpause_released(state, std::move(released));
  Json picks = Json::object();
  picks["enabled"] = false;
  co_await state.pages->emit_all(std::string(game_events::kSrServerPicks), std::move(picks));
}

asio::awaitable<void> shut_down_host(OverlayServerState& state,
                                     const std::function<asio::awaitable<void>()>& stop_serving) {
  // First, so presence leaves and pushes stop acting while the pages go.
  state.shutting_down = true;
  co_await state.pages->emit_all(std::string(kServerShutdownEvent), server_shutdown_notice(game_now(state)));
  co_await game_sleep(state, kShutdownNoticeGrace);

  ByKey<DisconnectGrace> graces;
  state.disconnect_grace_tasks.swap(graces);
  for (const auto& entry : graces) entry.second.task.abort();
  // Every task of the host (the tick, timers, retries, cloud waits and the
  // host sends inside them) stops at its next wait; the cloud waiters are
  // woken too, so none sits out its time-out.
  state.tasks.close();
  clear_cloud_requests(state);
  // A tick pass in progress ends at its next wait (bounded, should a wait
  // not take the abort). Then nothing changes the games any more, and what
  // they changed since their last save (a control within the second the
  // tick waits between saves, the clocks' last seconds) goes to the writers:
  // the server flushes them once this returns.
  if (state.tick_task) {
    for (auto waited = 0ms; !state.tick_task.finished() && waited < kTickEndWait; waited += kTickEndPoll) {
      co_await game_sleep(state, kTickEndPoll);
    }
  }
  hand_unsaved(state, game_now(state));

  // The notice went out first on every page's connection, so the
  // disconnect cannot overtake it.
  co_await state.pages->disconnect_all();
  if (stop_serving) co_await stop_serving();
}

asio::awaitable<void> run_command_loop(StatePtr state, rt::Receiver<LiveEvent> events,
                                       rt::Receiver<OverlayCommand> commands,
                                       std::function<asio::awaitable<void>()> stop_serving) {
  assert_on_game_strand(*state);
  {
    // The inputs close as the loop ends: a query sent during the shutdown
    // finds the server gone and is answered by the core.
    rt::Select inputs(std::move(commands), std::move(events));
    std::minstd_rand random(std::random_device{}());
    std::bernoulli_distribution coin(0.5);
    for (;;) {
      inputs.look_first_at(coin(random) ? 1 : 0);
      auto input = co_await inputs.recv();
      if (!input) break;
      if (auto* command = std::get_if<0>(&*input)) {
        if (!co_await handle_command(*state, std::move(*command))) break;
      } else if (auto* event = std::get_if<1>(&*input)) {
        co_await handle_live_event(*state, std::move(*event));
      } else {
        break;  // the core has let go of the server
      }
    }
  }
  co_await shut_down_host(*state, stop_serving);
  // The last words of the host's tasks reach the host channel before the server ends.
  co_await drain_host_outbox(*state);
}

}  // namespace cv::overlay::game
