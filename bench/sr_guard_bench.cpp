// Cost of the Spin Royale guard judging one page sync of a 500-slice wheel
// against the previous one, beside the cost of reading that sync document
// with the service's JSON reader, which every sync pays first. The judgement
// aims to cost no more than the read.
#include <benchmark/benchmark.h>

#include <string>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "games/spin_royale/spin_royale.h"

namespace {

constexpr int kSlices = 500;
constexpr std::uint64_t kNow = 1'700'000'000'000;
const std::string kToken = "preset-token-0";

std::string viewer(int i) { return "viewer_" + std::to_string(i); }

// A wheel page's sync: 450 viewers, the first 50 of them with two slices,
// three viewers in the queue and what each viewer spent.
cv::Json wheel_sync(std::uint64_t timestamp, int extra_slices) {
  cv::Json players = cv::Json::array();
  cv::Json gross = cv::Json::object();
  auto slice = [&](int user, int n, double coins) {
    players.push_back(cv::Json{{"id", "slice-" + std::to_string(user) + "-" + std::to_string(n)},
                               {"userId", viewer(user)},
                               {"name", "Viewer " + std::to_string(user)},
                               {"coins", coins},
                               {"pic", "https://p16-sign.example/avatar/" + std::to_string(user) + ".webp"}});
  };
  for (int i = 0; i < kSlices - 50; ++i) {
    slice(i, 1, 5 + i % 20);
    gross[viewer(i)] = 5 + i % 20;
  }
  for (int i = 0; i < 50; ++i) slice(i, 2, 5);
  for (int i = 0; i < extra_slices; ++i) slice(7, 3 + i, 10);
  cv::Json queue = cv::Json::array();
  for (int i = 0; i < 3; ++i) queue.push_back(cv::Json{{"uniqueId", viewer(1000 + i)}, {"coins", 5}});
  return cv::Json{{"players", std::move(players)},
                  {"pendingQueue", std::move(queue)},
                  {"gameState", cv::Json{{"isRunning", true}, {"isPaused", false}, {"hasSpun", false}}},
                  {"grossSpent", std::move(gross)},
                  {"manualSpent", cv::Json::object()},
                  {"timestamp", timestamp}};
}

// A guarded preset in a running match whose last sync is the 500-slice wheel,
// every viewer on the roster, the viewer who adds a slice well credited.
cv::SpinRoyaleState guarded_preset() {
  cv::SpinRoyaleState state;
  state.guard_on = true;
  cv::SrPreset& preset = cv::sr_preset(state, kToken);
  preset.match.emplace().is_active = true;
  preset.match->settings = cv::Json{{"minBid", 5}, {"isProportional", true}};
  preset.player_sync = wheel_sync(kNow - 1000, 0);
  preset.sync_peer = "page";
  cv::SrGuardRecord& r = preset.guard.emplace();
  r.baselined = true;
  for (const std::string& id : cv::sr_sync_user_ids(*preset.player_sync)) r.roster[id] = {kNow - 60'000, 0, true};
  r.credits[viewer(7)].coins = 1e15;  // never used up, so every iteration judges alike
  r.min_bid_history = {{kNow - 60'000, 5}};
  return state;
}

// The next sync: one viewer added a slice with credited coins.
void BM_SrGuardJudgeSync(benchmark::State& bench) {
  cv::SpinRoyaleState state = guarded_preset();
  const cv::Json next = wheel_sync(kNow, 1);
  for (auto _ : bench) {
    auto judged = cv::sr_guard_judge_sync(state, kToken, next, kNow, "page");
    if (!judged) bench.SkipWithError(judged.error().c_str());
    benchmark::DoNotOptimize(judged);
  }
}
BENCHMARK(BM_SrGuardJudgeSync);

void BM_SrSyncRead(benchmark::State& bench) {
  const std::string text = cv::json::dump(wheel_sync(kNow, 1));
  bench.counters["bytes"] = static_cast<double>(text.size());
  for (auto _ : bench) {
    auto doc = cv::json::parse(text);
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_SrSyncRead);

}  // namespace

BENCHMARK_MAIN();
