// Cost of one pass of the overlay host's game tick with 20 presets of each
// game running (Spin Royale aside), through the host state's locks and the
// output runners, with the page emits thrown away. The goal is under 2% of
// one core: under 4 ms of CPU time per 200 ms pass.
//
// step_ms is how far the clock moves between passes: 0, no second is ever
// counted (the checks of due times only); 200, the real cadence, one pass in
// five counts a second; 1000, every pass counts one, with every clock's
// state sent and the Disc Drop save (to a temporary state folder).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <memory>
#include <string>

#include "discarding_page_io.h"
#include "temp_state_main.h"
#include "overlay/game_host/page_io.h"
#include "overlay/game_host/state.h"
#include "overlay/game_host/tick/tick.h"

namespace {

using namespace cv;
using namespace cv::overlay::game;
namespace asio = boost::asio;

constexpr int kPresets = 20;
constexpr int kPlayers = 20;
constexpr std::uint64_t kStart = 1'700'000'000'000;
constexpr std::int64_t kLongClock = 1'000'000'000;  // seconds: no clock runs out during a run

using bench::DiscardingPageIo;

std::string token(const char* game, int i) { return std::string(game) + "-preset-token-" + std::to_string(i); }
std::string user(int i) { return "user-" + std::to_string(i); }

void fill_games(OverlayServerState& state) {
  {
    auto& tk = state.throne_king;
    tk.second_mark_ms = kStart;
    for (int i = 0; i < kPresets; ++i) {
      ThroneKingState& m = tk.matches[token("tk", i)];
      m.settings = {{"countdown", 300}, {"snipeMode", true}, {"snipeDelayTime", 10}, {"roundMode", "classic"}};
      m.king = {{"userId", "u1"}, {"username", "king"}, {"coins", 120.0}, {"avatar", "https://p.example/a.png"}};
      m.time_left = kLongClock;
      m.match_active = true;
      m.phase = ThroneKingPhase::Active;
    }
  }
  {
    auto& guess = state.guess_the_number;
    for (int i = 0; i < kPresets; ++i) {
      GuessRound& r = guess.rounds[token("guess", i)];
      r.settings = {{"guessMode", "gifts"}, {"targetNumber", 42}, {"maxDuration", 600}};
      r.active = true;
      r.started_at = kStart;
      r.ends_at = kStart + 1'000'000'000;
      r.leader = {{"userId", "u2"}, {"uniqueId", "close"}, {"giftCount", 41.0}, {"totalCoins", 41.0}};
    }
  }
  {
    auto& dd = state.disc_drop;
    dd.tick_base = kStart;
    for (int i = 0; i < kPresets; ++i) {
      DiscDropMatch& m = dd.matches[token("dd", i)];
      m.settings = {{"safeSlots", 6}, {"eliminatedSlots", 4}, {"joinWindowSeconds", 60},
                    {"buybackWindowSeconds", 30}, {"minParticipants", 2}};
      m.is_active = true;
      m.phase = i % 2 ? std::string(kDdPhaseBuyback) : std::string(kDdPhaseJoin);
      m.join_time_left = kLongClock;
      m.time_left = kLongClock;
      m.round = 2;
      m.participant_count = kPlayers;
      for (int p = 0; p < kPlayers; ++p) m.entries.emplace_back(user(p), p % 5 + 1);
      m.started_at = static_cast<std::int64_t>(kStart);
    }
  }
  {
    auto& cm = state.coin_match;
    for (int i = 0; i < kPresets; ++i) {
      CoinMatchState& m = cm.matches[token("cm", i)];
      m.preset_token = token("cm", i);
      m.type = "COIN_MATCH";
      m.settings = {{"minBid", 5}, {"tieOvertime", 30}, {"snipeMode", true}, {"snipeDelayMaxCount", 2},
                    {"snipeDelayTime", 10}};
      m.running = true;
      m.phase = CoinMatchPhase::Active;
      m.started_at = kStart;
      m.time_left = kLongClock;
      for (int p = 0; p < kPlayers; ++p) {
        CoinMatchParticipant& bidder = m.participants[user(p)];
        bidder.username = "viewer_" + std::to_string(p);
        bidder.display_name = "Viewer " + std::to_string(p);
        bidder.coins = 10 * p + i;
        m.total_coins += bidder.coins;
      }
    }
    auto& local = state.local_overlay;
    local.coin_match_second_mark_ms = kStart;
    local.streak_prune_mark_ms = kStart;
    local.vouch_prune_mark_ms = kStart;
    for (int g = 0; g < 500; ++g) {
      local.seen_gift_msg_ids["gift-" + std::to_string(g)] = kStart;
      local.gift_streaks["streak-" + std::to_string(g)] = GiftStreak{1, kStart};
    }
  }
  auto& battles = state.battle_score;
  for (int i = 0; i < kPresets; ++i) {
    const std::string host = token("host", i);
    BattleState& b = battles.battles[host];
    b.host_username = host;
    b.in_battle = true;
    b.self_score = 50;
    b.opponent_score = 40;
    battles.hold_until[host] = static_cast<std::int64_t>(kStart) + 1'000'000'000;
  }
}

void BM_OverlayTickPass(benchmark::State& bench) {
  const auto step = static_cast<std::uint64_t>(bench.range(0));
  asio::io_context io;
  auto channel = rt::make_channel<SidecarMessage>(4096);
  auto state = std::make_shared<OverlayServerState>(io.get_executor(), std::make_shared<DiscardingPageIo>(),
                                                    std::move(channel.tx),
                                                    std::make_shared<const OverlayConfig>(), kStart);
  fill_games(*state);
  std::uint64_t now = kStart + 500;  // half a second past every mark
  bool closed = false;
  for (auto _ : bench) {
    now += step;
    asio::co_spawn(state->game, run_tick_pass(*state, now), asio::detached);
    io.restart();
    io.run();
    while (channel.rx.try_recv(closed)) {
    }
  }
  bench.counters["presets_per_game"] = kPresets;
}
BENCHMARK(BM_OverlayTickPass)->ArgName("step_ms")->Arg(0)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return cv::bench::run_with_temp_state(argc, argv, "cv-overlay-tick-bench"); }
