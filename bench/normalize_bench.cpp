// Frames per second through the live-message normaliser for a busy room's
// mix (chat, likes, joins, gift streak ticks, viewer counts, battle armies),
// beside a plain parse + write of the same frames with the project's JSON.
// The connector's real path is parse + normalise + write of the events, so
// that figure over parse + write is the cost normalisation adds. The pipeline
// bench's own mix is also counted in heap allocations per frame.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "normalize/normalizer.h"
#include "studio_mix.h"

// Every heap allocation of this binary goes through here, so a bench can
// count the ones its loop makes.
namespace {
thread_local std::size_t allocations = 0;
}  // namespace

// noinline keeps g++ from pairing the malloc below with a delete-expression
// in some caller and warning about a mismatch that is not there.
[[gnu::noinline]] void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace cv::bench;

// The pipeline bench's frames (pipeline_bench.mjs, MAKE_MESSAGE wrapped as
// the page hands it over): six chats, three likes and one gift in ten.
std::vector<cv::Json> pipeline_mix() {
  std::vector<cv::Json> frames;
  for (long long seq = 0; seq < 500; ++seq) {
    const std::string v = std::to_string(seq % 500);
    const std::string msg_id = std::to_string(7500000000000000000LL + seq);
    const std::string common = R"({"msgId":")" + msg_id + R"(","roomId":"7300000000000000001",)"
                               R"("createTime":"1702487361234"})";
    const std::string user = R"({"id":")" + std::to_string(6812345678900000000LL + seq % 500) +
                             R"(","uniqueId":"viewer_)" + v + R"(","nickname":"Viewer )" + v +
                             R"(","avatarThumb":{"urlList":["https://p16.example/avatar/)" + v +
                             R"(~100x100.webp"]},"followInfo":{"followStatus":1,"followerCount":12},)"
                             R"("badgeList":[{"sceneType":8,"privilegeLogExtra":{"level":"12","privilegeId":"7138"}}]})";
    const long long kind = seq % 10;
    std::string method;
    std::string rest;
    if (kind < 6) {
      method = "WebcastChatMessage";
      rest = R"(,"content":"hello from the chat, message )" + std::to_string(seq) + R"(")";
    } else if (kind < 9) {
      method = "WebcastLikeMessage";
      rest = R"(,"count":5,"total":")" + std::to_string(100000 + seq) + R"(")";
    } else {
      method = "WebcastGiftMessage";
      rest = R"(,"gift":{"id":5655,"name":"Rose","type":1,"diamondCount":1,"describe":"sent Rose",)"
             R"("image":{"urlList":["https://p16-webcast.example/img/rose~tplv-obj.png"]}},)"
             R"("repeatCount":1,"repeatEnd":1,"groupId":")" + std::to_string(1702487361234LL + seq) + R"(")";
    }
    frames.push_back(*cv::json::parse(R"({"method":")" + method + R"(","type":")" + method +
                                      R"(","payload":{"common":)" + common + R"(,"user":)" + user + rest +
                                      R"(},"msgId":")" + msg_id + R"("})"));
  }
  return frames;
}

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
  const std::size_t before = allocations;
  normalize_parsed(state);
  report(state, parsed());
  state.counters["allocs/frame"] = static_cast<double>(allocations - before) / static_cast<double>(state.iterations());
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

// Normalising the pipeline bench's frames and freeing the events the way the
// service does once their host lines are written; "allocs/frame" counts the
// heap allocations of both.
void BM_NormalizePipelineMix(benchmark::State& state) {
  static const std::vector<cv::Json> frames = pipeline_mix();
  cv::StudioRoomState room;
  cv::GiftStreakState gifts;
  std::uint64_t now = 1'700'000'000'000;
  std::size_t i = 0;
  const std::size_t before = allocations;
  for (auto _ : state) {
    auto events = cv::normalize_webcast_message(frames[i], room, gifts, now += kFrameGapMs);
    benchmark::DoNotOptimize(events.data());
    for (cv::LiveEvent& event : events) cv::json::release(event.data);
    if (++i == frames.size()) i = 0;
  }
  state.counters["allocs/frame"] = static_cast<double>(allocations - before) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ParseWrite);
BENCHMARK(BM_Normalize);
BENCHMARK(BM_ParseNormalizeWrite);
BENCHMARK(BM_NormalizePipelineMix);

}  // namespace

BENCHMARK_MAIN();
