// What the atlas costs per studio frame beside what the normaliser costs for
// the same frames, in the same run: the atlas should not double the intake's
// CPU. The atlas figure is the connector's whole share: the front end (naming,
// counting, admission, the ticket's copy of the frame), the observation, and
// a report every simulated minute.
#include <benchmark/benchmark.h>

#include "atlas/atlas.h"
#include "normalize/normalizer.h"
#include "studio_mix.h"

namespace {

using namespace cv::bench;

// Frames arrive every 50 ms, as in a busy room.
constexpr std::uint64_t kReportEveryFrames = 60'000 / kFrameGapMs;

void BM_Normalize(benchmark::State& state) {
  normalize_parsed(state);
  state.SetItemsProcessed(state.iterations());
}

void BM_AtlasObserve(benchmark::State& state) {
  const Mix& m = parsed();
  cv::atlas::AtlasCollector collector;
  cv::atlas::StudioAtlas hook(collector);
  hook.set_creator("streamer");
  std::uint64_t now = 1'700'000'000'000;
  hook.conn_event("attach", now);
  std::size_t i = 0;
  std::uint64_t frames = 0;
  double walked = 0;
  auto take_report = [&] {
    if (auto r = hook.report_now(now)) walked += (*r)["walk"]["walked"].get<double>();
  };
  for (auto _ : state) {
    now += kFrameGapMs;
    if (auto ticket = hook.observe_frame(m.frames[i], now)) hook.record_observation(std::move(ticket), m.frames[i]);
    if (++frames % kReportEveryFrames == 0) take_report();
    if (++i == m.frames.size()) i = 0;
  }
  take_report();
  state.SetItemsProcessed(state.iterations());
  // The share of frames the admission let through: 1 means none was shed,
  // so the figure is the cost of observing every frame.
  state.counters["observed"] = walked / static_cast<double>(frames);
}

BENCHMARK(BM_Normalize);
BENCHMARK(BM_AtlasObserve);

}  // namespace

BENCHMARK_MAIN();
