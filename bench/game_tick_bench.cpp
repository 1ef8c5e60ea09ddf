// Cost of one 200 ms game tick for Throne King, Guess the Number, Coin Match
// and Battle Score with 50 presets of each: a plain per-second pass (every
// clock sends its state) and the worst pass, in which every match ends at
// once. Outputs are turned into emits as the runners do; the "serialised"
// variants also write every payload as the dispatcher would.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "games/battle_score.h"
#include "games/coin_match.h"
#include "games/coin_match_emits.h"
#include "games/guess_the_number.h"
#include "games/throne_king.h"

namespace {

using namespace cv;

constexpr int kPresets = 50;
constexpr int kBidders = 20;
constexpr std::uint64_t kNow = 1'700'000'000'000;

std::string token(int i) { return "preset-" + std::to_string(i); }

struct Games {
  ThroneKingMatches throne;
  GuessTheNumber guess;
  CoinMatchBundle coin;
  CoinMatchSideState coin_side;
  BattleScoreEngine battle;
};

Games make_games() {
  Games g;
  const Json settings = {{"duration", 300},     {"snipeMode", true},   {"snipeDelayTime", 10},
                         {"minBid", 5},         {"tieOvertime", 30},   {"maxDuration", 120},
                         {"webhookEnabled", true}, {"webhookUrl", "https://hooks.example/x"}};
  for (int i = 0; i < kPresets; ++i) {
    const std::string t = token(i);
    ThroneKingState& tk = g.throne[t];
    tk.settings = settings;
    tk.king = {{"userId", "u1"}, {"username", "king"}, {"coins", 120.0}, {"avatar", "https://p.example/a.png"}};
    tk.time_left = 100;
    tk.match_active = true;
    tk.phase = ThroneKingPhase::Active;

    GuessRound& r = g.guess.rounds[t];
    r.settings = settings;
    r.active = true;
    r.started_at = kNow - 120'000;
    r.ends_at = kNow + 60'000;
    r.leader = {{"userId", "u2"}, {"uniqueId", "close"}, {"giftCount", 41.0}, {"totalCoins", 41.0}};

    CoinMatchState& m = g.coin.matches[t];
    m.preset_token = t;
    m.type = "COIN_MATCH";
    m.settings = settings;
    m.running = true;
    m.phase = CoinMatchPhase::Active;
    m.started_at = kNow - 300'000;
    m.time_left = 100;
    for (int b = 0; b < kBidders; ++b) {
      CoinMatchParticipant& p = m.participants["user-" + std::to_string(b)];
      p.username = "viewer_" + std::to_string(b);
      p.display_name = "Viewer " + std::to_string(b);
      p.avatar = "https://p.example/" + std::to_string(b) + ".png";
      p.coins = 10 * b + i;
      m.total_coins += p.coins;
    }

    Json battle = {{"_hostUsername", t},
                   {"battleUsers", {{{"userId", "h" + t}, {"uniqueId", t}, {"nickname", "Host"}},
                                    {{"userId", "o" + t}, {"uniqueId", "opp"}, {"nickname", "Opp"}}}}};
    battle_on_link_mic_battle(g.battle, battle, kNow - 60'000);
    g.battle.battles[t].self_score = 50;
    g.battle.battles[t].opponent_score = 40;
  }
  return g;
}

std::size_t serialise(const GameEmits& emits) {
  std::size_t bytes = 0;
  for (const GameEmit& e : emits) bytes += json::dump(e.payload).size();
  return bytes;
}

void append(GameEmits& to, GameEmits from) {
  for (auto& e : from) to.push_back(std::move(e));
}

// Every clock is running: each match sends its state.
GameEmits steady_pass(Games& g) {
  GameEmits emits;
  ThroneKingOutputs throne;
  for (auto& [t, m] : g.throne) {
    m.time_left = std::max<std::int64_t>(m.time_left - 1, 1);
    for (auto& item : throne_king_state_output(g.throne, t, kNow)) throne.push_back(std::move(item));
  }
  append(emits, throne_king_output_emits(throne));
  GuessOutputs guess;
  for (auto& [t, r] : g.guess.rounds) {
    if (r.active && !r.paused && r.ends_at && kNow >= *r.ends_at) {
      for (auto& item : end_guess_round(g.guess, t, "maxDuration", r.leader, kNow)) guess.push_back(std::move(item));
    }
  }
  append(emits, guess_output_emits(guess));
  for (auto& [t, m] : g.coin.matches) {
    m.time_left = std::max<std::int64_t>(m.time_left - 1, 1);
    if (auto item = coin_match_state_output(g.coin, t, std::nullopt, kNow)) append(emits, coin_match_output_emits(*item));
  }
  g.coin.changed.clear();
  return emits;
}

enum Game { kAll, kThroneKing, kGuess, kCoinMatch, kBattle };

// Every match ends in the same pass (the guess rounds as if their limit had passed).
GameEmits ending_pass(Games& g, Game only) {
  GameEmits emits;
  if (only == kAll || only == kThroneKing) {
    ThroneKingOutputs throne;
    for (auto& [t, m] : g.throne) {
      for (auto& item : finish_throne_king_match(g.throne, t, kNow)) throne.push_back(std::move(item));
    }
    append(emits, throne_king_output_emits(throne));
  }
  if (only == kAll || only == kGuess) {
    GuessOutputs guess;
    for (auto& [t, r] : g.guess.rounds) {
      for (auto& item : end_guess_round(g.guess, t, "maxDuration", r.leader, kNow)) guess.push_back(std::move(item));
    }
    append(emits, guess_output_emits(guess));
  }
  if (only == kAll || only == kCoinMatch) {
    for (auto& [t, m] : g.coin.matches) {
      for (auto& item : finish_coin_match(g.coin_side, g.coin, t, kNow, false)) {
        append(emits, coin_match_output_emits(item));
      }
    }
  }
  if (only == kAll || only == kBattle) {
    for (auto& [host, s] : g.battle.battles) {
      if (auto item = record_battle_result(g.battle, host, kNow)) emits.push_back(battle_update_emit(*item));
    }
  }
  return emits;
}

void BM_SteadyTick(benchmark::State& state) {
  const bool write = state.range(0) != 0;
  Games g = make_games();
  std::size_t emitted = 0;
  for (auto _ : state) {
    GameEmits emits = steady_pass(g);
    emitted = emits.size();
    if (write) benchmark::DoNotOptimize(serialise(emits));
    benchmark::DoNotOptimize(emits.data());
  }
  state.counters["emits"] = static_cast<double>(emitted);
}

// Each pass consumes a fresh copy of the games, all built beforehand, so that
// neither building nor tearing down records falls inside the measurement.
constexpr int kEndingPasses = 100;

void BM_EndingTick(benchmark::State& state) {
  const bool write = state.range(0) != 0;
  const Game only = static_cast<Game>(state.range(1));
  const Games fresh = make_games();
  std::vector<Games> copies(kEndingPasses, fresh);
  std::vector<GameEmits> results;
  results.reserve(kEndingPasses);
  std::size_t next = 0;
  for (auto _ : state) {
    GameEmits emits = ending_pass(copies[next++], only);
    if (write) benchmark::DoNotOptimize(serialise(emits));
    results.push_back(std::move(emits));
  }
  state.counters["emits"] = static_cast<double>(results.back().size());
}

BENCHMARK(BM_SteadyTick)->ArgName("serialised")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
// game: 0 all four, 1 Throne King, 2 Guess the Number, 3 Coin Match, 4 Battle Score.
BENCHMARK(BM_EndingTick)
    ->ArgNames({"serialised", "game"})
    ->ArgsProduct({{0, 1}, {0}})
    ->ArgsProduct({{0}, {1, 2, 3, 4}})
    ->Iterations(kEndingPasses)
    ->Unit(benchmark::kMicrosecond);

}  // namespace


