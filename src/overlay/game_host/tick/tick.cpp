#include "overlay/game_host/tick/tick.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <spdlog/spdlog.h>

#include <exception>
#include <string_view>
#include <utility>

#include "common/clock.h"
#include "games/spin_royale/tick.h"
#include "overlay/game_host/dispatch.h"
#include "overlay/game_host/store_files/save_writers.h"
#include "overlay/game_host/tick/tick_games.h"

namespace cv::overlay::game {

namespace asio = boost::asio;

namespace {

// A runner that throws must not stop every game's clock with it; an abort
// still ends the pass.
asio::awaitable<void> run_outputs(asio::awaitable<void> runner, std::string_view game) {
  try {
    co_await std::move(runner);
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) throw;
    spdlog::warn("overlay tick: {} outputs failed: {}", game, e.what());
  } catch (const std::exception& e) {
    spdlog::warn("overlay tick: {} outputs failed: {}", game, e.what());
  }
}

// Clocks whose mark was never set count from the tick's start, so a match
// started before the first pass keeps its time.
void start_counting(OverlayServerState& state, std::uint64_t now) {
  {
    auto& sr = state.spin_royale;
    if (sr.tick_base == 0) sr.tick_base = now;
  }
  {
    auto& tk = state.throne_king;
    if (tk.second_mark_ms == 0) tk.second_mark_ms = now;
  }
  auto& dd = state.disc_drop;
  if (dd.tick_base == 0) dd.tick_base = now;
}

}  // namespace

asio::awaitable<void> run_game_tick(StatePtr state) {
  start_counting(*state, game_now(*state));
  if (state->timers) {
    // A test's clock: each pass a period after the last one ended.
    for (;;) {
      co_await state->timers->sleep(kTickPeriod);
      co_await run_tick_pass(*state, game_now(*state));
    }
  }
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto deadline = std::chrono::steady_clock::now() + kTickPeriod;
  for (;;) {
    timer.expires_at(deadline);
    co_await timer.async_wait(asio::use_awaitable);
    co_await run_tick_pass(*state, game_now(*state));
    deadline = next_tick_deadline(deadline, std::chrono::steady_clock::now());
  }
}

asio::awaitable<void> run_tick_pass(OverlayServerState& state, std::uint64_t now) {
  assert_on_game_strand(state);
  // Spin Royale first: match clocks (held while too few have joined),
  // auto-spins of clocks that ran out, and its saves at most once a second.
  SpinRoyaleOutputs spin_royale = sr_game_tick(state.spin_royale, now);
  hand_saves(state);
  co_await run_outputs(run_spin_royale_outputs(state, std::move(spin_royale)), "spin royale");

  ThroneKingOutputs throne_king = throne_king_tick(state.throne_king, now);
  co_await run_outputs(run_throne_king_outputs(state, std::move(throne_king)), "throne king");

  GuessOutputs guess = guess_tick(state.guess_the_number, now);
  co_await run_outputs(run_guess_outputs(state, std::move(guess)), "guess the number");

  DiscDropOutputs disc_drop = disc_drop_tick(state.disc_drop, now);
  hand_saves(state);
  co_await run_outputs(run_disc_drop_outputs(state, std::move(disc_drop)), "disc drop");

  CoinMatchOutputs coin_match;
  {
    auto& bundle = state.coin_match;
    auto& local = state.local_overlay;
    coin_match = coin_match_tick(bundle, local, now);
  }
  co_await run_outputs(run_coin_match_outputs(state, std::move(coin_match)), "coin match");

  std::vector<BattleOutputItem> battles = battle_score_tick(state.battle_score, now);
  co_await run_outputs(broadcast_battle_update(state, std::move(battles)), "battle score");
}

}  // namespace cv::overlay::game
