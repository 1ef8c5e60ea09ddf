// Frames per second through the live-message normaliser for a busy room's
// mix (chat, likes, joins, gift streak ticks, viewer counts, battle armies),
// beside a plain parse + write of the same frames with the project's JSON.
// The connector's real path is parse + normalise + write of the events, so
// that figure over parse + write is the cost normalisation adds.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "normalize/normalizer.h"
#include "studio_mix.h"

namespace {

using namespace cv::bench;

void report(benchmark::State& state, const Mix& m) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (m.bytes / m.texts.size())));
}

void BM_ParseWrite(benchmark::State& state) {
  const Mix& m = texts();
  std::string out;
  std::size_t i = 0;
  for (auto _ : state) {
    auto frame = cv::json::parse(m.texts[i]);
    out.clear();
    cv::json::write(*frame, out);
    benchmark::DoNotOptimize(out.data());
    if (++i == m.texts.size()) i = 0;
  }
  report(state, m);
}

void BM_Normalize(benchmark::State& state) {
  normalize_parsed(state);
  report(state, parsed());
}

void BM_ParseNormalizeWrite(benchmark::State& state) {
  const Mix& m = texts();
  cv::StudioRoomState room;
  cv::GiftStreakState gifts;
  std::uint64_t now = 1'700'000'000'000;
  std::string out;
  std::size_t i = 0;
  for (auto _ : state) {
    auto frame = cv::json::parse(m.texts[i]);
    out.clear();
    for (const cv::LiveEvent& event : cv::normalize_webcast_message(*frame, room, gifts, now += kFrameGapMs)) {
      cv::json::write(event.data, out);
    }
    benchmark::DoNotOptimize(out.data());
    if (++i == m.texts.size()) i = 0;
  }
  report(state, m);
}

BENCHMARK(BM_ParseWrite);
BENCHMARK(BM_Normalize);
BENCHMARK(BM_ParseNormalizeWrite);

}  // namespace

BENCHMARK_MAIN();
