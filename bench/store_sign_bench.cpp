// Signing the Spin Royale file at 10,000 presets known, as its store writer
// does once a second: the text is ~8.5 MB in shared pieces (runs of 64
// presets' entries), in two sections with the save time between them, and
// one piece differs from the text signed before. "afresh" hashes the whole
// text; "kept" goes on from the states the writer kept of its last text.
// The argument says where the change lies: 0 the first run, 1 the save
// time between the sections, 2 the last run.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "store/kept_mac.h"
#include "store/store.h"

namespace {

constexpr int kRunsPerSection = 80;
constexpr int kPresetsPerRun = 64;

std::string run_text(int section, int run, int version) {
  std::string text;
  for (int k = 0; k < kPresetsPerRun; ++k) {
    if (k > 0) text += ',';
    text += "\"preset-" + std::to_string(section) + "-" + std::to_string(run * kPresetsPerRun + k) +
            "\":{\"players\":[{\"id\":\"c1\",\"userId\":\"u1\",\"name\":\"Viewer 1\",\"coins\":" +
            std::to_string(11 + version) + "}],\"timestamp\":1797400566075,\"gameState\":{},\"pad\":\"" +
            std::string(560, 'x') + "\"}";
  }
  return text;
}

// The two texts a writer is handed one after the other, differing where
// `where` says.
std::vector<cv::StoreText> texts(int where) {
  std::vector<cv::StorePiecePtr> sections[2];
  for (int s = 0; s < 2; ++s) {
    for (int r = 0; r < kRunsPerSection; ++r) sections[s].push_back(cv::make_store_piece(run_text(s, r, 0)));
  }
  std::vector<cv::StoreText> out;
  for (int version = 0; version < 2; ++version) {
    cv::StoreText text;
    text.add(cv::make_store_piece("{\"player_syncs\":{"));
    for (int r = 0; r < kRunsPerSection; ++r) {
      if (r > 0) text.add(cv::make_store_piece(","));
      const bool changed = version == 1 && where == 0 && r == 0;
      text.add(changed ? cv::make_store_piece(run_text(0, r, 1)) : sections[0][r]);
    }
    const int saved_at = where == 1 ? version : 0;
    text.add(cv::make_store_piece("},\"saved_at\":179740056607" + std::to_string(saved_at) + ",\"guard\":{"));
    for (int r = 0; r < kRunsPerSection; ++r) {
      if (r > 0) text.add(cv::make_store_piece(","));
      const bool changed = version == 1 && where == 2 && r == kRunsPerSection - 1;
      text.add(changed ? cv::make_store_piece(run_text(1, r, 1)) : sections[1][r]);
    }
    text.add(cv::make_store_piece("}}"));
    out.push_back(std::move(text));
  }
  return out;
}

void BM_SpinRoyaleFileSignAfresh(benchmark::State& bench) {
  const std::vector<cv::StoreText> both = texts(static_cast<int>(bench.range(0)));
  std::size_t i = 0;
  for (auto _ : bench) {
    std::string tag = cv::sign_text(both[i++ % 2]);
    benchmark::DoNotOptimize(tag);
  }
  bench.counters["bytes"] = static_cast<double>(both[0].size());
}
BENCHMARK(BM_SpinRoyaleFileSignAfresh)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_SpinRoyaleFileSignKept(benchmark::State& bench) {
  const std::vector<cv::StoreText> both = texts(static_cast<int>(bench.range(0)));
  cv::KeptMac kept;
  kept.sign(both[1]);
  std::size_t i = 0;
  for (auto _ : bench) {
    std::string tag = kept.sign(both[i++ % 2]);
    benchmark::DoNotOptimize(tag);
  }
  bench.counters["hashed"] = static_cast<double>(kept.bytes_hashed());
}
BENCHMARK(BM_SpinRoyaleFileSignKept)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
