// Cost of the game engines' share of one 200 ms game tick with 50 presets of
// a game running, and of one snapshot save, so it is plain how far below its
// period the tick stays. Saves go to a temporary state folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "temp_state_main.h"
#include "common/json_writer.h"
#include "games/coin_match.h"
#include "games/coin_match_state_text.h"
#include "games/disc_drop.h"
#include "games/page_events.h"
#include "games/snapshots.h"
#include "store/store.h"

namespace {

constexpr int kPresets = 50;
constexpr int kPlayersPerPreset = 20;
constexpr std::uint64_t kNow = 1'700'000'000'000;

// ---- Disc Drop ----

cv::Json player_sync(int preset) {
  cv::Json players = cv::Json::array();
  for (int i = 0; i < kPlayersPerPreset; ++i) {
    players.push_back(cv::Json{{"userId", "user-" + std::to_string(preset) + "-" + std::to_string(i)},
                               {"name", "Viewer " + std::to_string(i)},
                               {"entries", i % 5 + 1},
                               {"avatar", "https://p16-sign.example/avatar/" + std::to_string(i) + ".webp"},
                               {"eliminated", i % 4 == 0}});
  }
  return cv::Json{{"players", std::move(players)}, {"pendingQueue", cv::Json::array()}};
}

cv::DiscDropState disc_drop_presets() {
  cv::DiscDropState state;
  for (int p = 0; p < kPresets; ++p) {
    cv::DiscDropMatch match;
    match.settings = cv::Json{{"safeSlots", 6}, {"eliminatedSlots", 4}, {"joinWindowSeconds", 60},
                              {"buybackWindowSeconds", 30}, {"minParticipants", 2}};
    match.is_active = true;
    match.phase = p % 2 ? std::string(cv::kDdPhaseBuyback) : std::string(cv::kDdPhaseJoin);
    match.participant_count = kPlayersPerPreset;
    for (int i = 0; i < kPlayersPerPreset; ++i) match.entries.emplace_back("user-" + std::to_string(i), i % 5 + 1);
    match.eliminated_this_round = {"user-0", "user-1", "user-2"};
    match.peak_entries = kPlayersPerPreset;
    match.started_at = static_cast<std::int64_t>(kNow);
    std::string token = "preset-token-" + std::to_string(p);
    state.ball_syncs[token] = player_sync(p);
    state.matches.emplace(std::move(token), std::move(match));
  }
  return state;
}

// The engine calls of one counted second for every running match: the clock
// goes down, the timer emit is built, and when the clock reaches 0 the next
// round (or the round end) starts; every output becomes its emits.
std::size_t disc_drop_second(cv::DiscDropState& state, std::uint64_t now, std::int64_t clock_before) {
  cv::DiscDropOutputs outputs;
  cv::GameEmits emits;
  for (auto& [token, match] : state.matches) {
    const double min = std::max(cv::disc_drop_number_or_zero(match.settings["minParticipants"]), 0.0);
    if (min > 0 && min > static_cast<double>(match.participant_count)) continue;
    if (match.phase == cv::kDdPhaseJoin) {
      match.join_time_left = std::max<std::int64_t>(clock_before - 1, 0);
      const std::int64_t window = cv::join_window_seconds(match.settings);
      emits.push_back(cv::game_emit_preset(token, cv::game_events::kDiscDropJoinTimerEvent,
                                           cv::Json{{"timeLeft", match.join_time_left},
                                                    {"joinWindow", std::max<std::int64_t>(window, 1)}}));
      if (match.join_time_left == 0) {
        auto next = cv::start_pre_drop(state, token);
        outputs.insert(outputs.end(), next.begin(), next.end());
      }
    } else if (match.phase == cv::kDdPhaseBuyback) {
      match.time_left = std::max<std::int64_t>(clock_before - 1, 0);
      emits.push_back(cv::game_emit_preset(
          token, cv::game_events::kDiscDropBuybackTimerEvent,
          cv::Json{{"round", match.round}, {"timeLeft", match.time_left}, {"endsAt", nullptr}}));
      if (match.time_left == 0) {
        auto next = cv::start_celebration(state, token, now);
        outputs.insert(outputs.end(), next.begin(), next.end());
      }
    }
  }
  for (const auto& output : outputs) {
    auto batch = cv::disc_drop_output_emits(output, now);
    emits.insert(emits.end(), batch.begin(), batch.end());
  }
  return emits.size();
}

// Puts every match back into its counting phase so each pass does the same work.
void rewind(cv::DiscDropState& state) {
  int i = 0;
  for (auto& [token, match] : state.matches) {
    match.phase = i++ % 2 ? std::string(cv::kDdPhaseBuyback) : std::string(cv::kDdPhaseJoin);
  }
}

// arg 0: a counting second (no clock runs out); arg 1: every clock runs out
// in the same second, so all 50 presets start a round at once.
void BM_DiscDropTick(benchmark::State& bench) {
  cv::DiscDropState state = disc_drop_presets();
  const std::int64_t clock_before = bench.range(0) ? 1 : 30;
  std::size_t emits = 0;
  for (auto _ : bench) {
    rewind(state);
    emits = disc_drop_second(state, kNow, clock_before);
    benchmark::DoNotOptimize(emits);
  }
  bench.counters["emits"] = static_cast<double>(emits);
}
BENCHMARK(BM_DiscDropTick)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One save of all 50 presets with their rosters: build, sign, write, fsync, rename.
void BM_DiscDropSave(benchmark::State& bench) {
  cv::DiscDropState state = disc_drop_presets();
  for (auto _ : bench) {
    if (!cv::save_now(cv::save_disc_drop_state(state, kNow))) bench.SkipWithError("save failed");
  }
  bench.counters["bytes"] = static_cast<double>(std::filesystem::file_size(*cv::snapshot_path(cv::kDiscDropStore)));
}
BENCHMARK(BM_DiscDropSave)->Unit(benchmark::kMicrosecond);

// The CPU part of that save alone: snapshot, payload text, signature.
void BM_DiscDropSnapshotText(benchmark::State& bench) {
  const cv::DiscDropState state = disc_drop_presets();
  for (auto _ : bench) {
    cv::DdSnapshot snapshot;
    snapshot.saved_at = kNow;
    for (const auto& [token, match] : state.matches) snapshot.matches.push_back(cv::dd_match_snapshot_entry(token, match));
    for (const auto& [token, doc] : state.ball_syncs) snapshot.ball_syncs.push_back(cv::ball_sync_entry(token, doc));
    std::string payload = cv::serialize_snapshot(snapshot);
    std::string tag = cv::sign_payload(payload);
    benchmark::DoNotOptimize(tag);
  }
}
BENCHMARK(BM_DiscDropSnapshotText)->Unit(benchmark::kMicrosecond);

// ---- Coin Match ----

// A running match of preset-2 with `bidders` bidders.
cv::CoinMatchBundle coin_match_with(std::int64_t bidders) {
  cv::CoinMatchBundle bundle;
  cv::CoinMatchState& m = bundle.matches["preset-2"];
  m.preset_token = "preset-2";
  m.type = "COIN_MATCH";
  m.running = true;
  m.phase = cv::CoinMatchPhase::Active;
  for (std::int64_t i = 0; i < bidders; ++i) {
    cv::CoinMatchParticipant& p = m.participants[std::to_string(6812345678900000000 + i)];
    p.username = "viewer_" + std::to_string(i);
    p.display_name = "Viewer " + std::to_string(i);
    p.avatar = "https://p16.example/avatar/" + std::to_string(i) + "~100x100.webp";
    p.coins = i;
  }
  return bundle;
}

// The state the pages of a preset get after every bid, with `arg` bidders
// (the pipeline bench's matches reach 50; a busy stream's more).
void BM_CoinMatchStateJson(benchmark::State& bench) {
  const cv::CoinMatchBundle bundle = coin_match_with(bench.range(0));
  for (auto _ : bench) {
    auto state = cv::coin_match_state_json(bundle, "preset-2");
    benchmark::DoNotOptimize(state);
  }
}
BENCHMARK(BM_CoinMatchStateJson)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);

// The `n`th bid of a round over every bidder.
void bid(cv::CoinMatchState& m, std::size_t n) {
  const std::string& id = m.participants.at_index(n % m.participants.size()).first;
  m.participants.find(id)->coins += 1;
}

// What each bid's state cost the pages' emit when it went out as a tree:
// built, then written as the packet's text. One bidder bids per state.
void BM_CoinMatchStateJsonWritten(benchmark::State& bench) {
  cv::CoinMatchBundle bundle = coin_match_with(bench.range(0));
  cv::CoinMatchState& m = bundle.matches["preset-2"];
  std::size_t next = 0;
  for (auto _ : bench) {
    bid(m, next++);
    auto state = cv::coin_match_state_json(bundle, "preset-2");
    std::string text = cv::json::dump(*state);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_CoinMatchStateJsonWritten)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);

// The same state as the game host writes it now: every bidder's row kept as
// text, the one that bid written again.
void BM_CoinMatchStateText(benchmark::State& bench) {
  cv::CoinMatchBundle bundle = coin_match_with(bench.range(0));
  cv::CoinMatchState& m = bundle.matches["preset-2"];
  cv::CoinMatchStateWriter writer;
  std::size_t next = 0;
  for (auto _ : bench) {
    bid(m, next++);
    auto text = writer.write(bundle, "preset-2");
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_CoinMatchStateText)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return cv::bench::run_with_temp_state(argc, argv, "cv-games-bench"); }
