// Reader and writer throughput on the two line shapes the service handles
// most: a ~1 KB live event going out and a short host command coming in,
// each beside nlohmann's own parse/dump of the same text.
#include <benchmark/benchmark.h>

#include <string>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "host/host_message.h"
#include "host/sidecar_message.h"

namespace {

const std::string kLiveEvent =
    R"({"type":"tiktok_event","channel":"gift","data":{"giftId":5655,"giftName":"Rose",)"
    R"("repeatCount":12,"repeatEnd":false,"groupId":"1702487361234","diamondCount":1,)"
    R"("giftType":1,"describe":"sent Rose","giftPictureUrl":"https://p16-webcast.example/img/)"
    R"(maliva/webcast-va/eba3a9bb85c33e017f3648eaf88d7189~tplv-obj.png","msgId":"7312345678901234567",)"
    R"("createTime":1702487361234,"userId":"6812345678901234567","secUid":"MS4wLjABAAAA)"
    R"(v7iSuuXDJGDvJkmH_vz1qkDZYo1apxgzaxdBSeIuPiM","uniqueId":"viewer_one","nickname":)"
    R"("Viewer \u00e9 One \ud83c\udf39","profilePictureUrl":"https://p16-sign.example/tos-)"
    R"(useast2a-avt-0068-tx/7d9c0f0a3b~c5_100x100.webp","followRole":1,"userBadges":[)"
    R"({"type":"privilege","badgeSceneType":1,"name":"Level 12"},{"type":"pm_mt_moderator_im",)"
    R"("badgeSceneType":3,"name":"Moderator"}],"isModerator":true,"isNewGifter":false,)"
    R"("isSubscriber":false,"topGifterRank":null,"gifterLevel":12,"teamMemberLevel":0,)"
    R"("totalDiamonds":12,"repeatDelta":2,"diamondsDelta":2,"streakId":"6812345678901234567:5655:1702487361234",)"
    R"("timestamp":1702487361.234,"ratio":0.25}})";

const std::string kHostCommand = R"({"type":"game_query","id":42,"engine":"spinRoyale","method":"x"})";

void BM_CvRead(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto v = cv::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(state.iterations());
}

void BM_NlohmannRead(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto v = cv::Json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(state.iterations());
}

void BM_CvWrite(benchmark::State& state, const std::string& text) {
  const cv::Json value = *cv::json::parse(text);
  std::string out;
  for (auto _ : state) {
    out.clear();
    cv::json::write(value, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
  state.SetItemsProcessed(state.iterations());
}

void BM_NlohmannWrite(benchmark::State& state, const std::string& text) {
  const cv::Json value = *cv::json::parse(text);
  std::size_t size = 0;
  for (auto _ : state) {
    std::string out = value.dump();
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.SetItemsProcessed(state.iterations());
}

// The whole host path: a line into a typed command.
void BM_HostCommand(benchmark::State& state) {
  for (auto _ : state) {
    auto parsed = cv::deserialize_host_message(kHostCommand);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHostCommand.size()));
  state.SetItemsProcessed(state.iterations());
}

// The whole outbound path: a live event report into its line.
void BM_TiktokEventLine(benchmark::State& state) {
  cv::Json data = (*cv::json::parse(kLiveEvent))["data"];
  cv::SidecarMessage message = cv::report::TiktokEvent{"gift", data};
  std::string out;
  for (auto _ : state) {
    out.clear();
    cv::write_message(message, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(BM_CvRead, live_event_1k, kLiveEvent);
BENCHMARK_CAPTURE(BM_NlohmannRead, live_event_1k, kLiveEvent);
BENCHMARK_CAPTURE(BM_CvRead, host_command_64, kHostCommand);
BENCHMARK_CAPTURE(BM_NlohmannRead, host_command_64, kHostCommand);
BENCHMARK_CAPTURE(BM_CvWrite, live_event_1k, kLiveEvent);
BENCHMARK_CAPTURE(BM_NlohmannWrite, live_event_1k, kLiveEvent);
BENCHMARK_CAPTURE(BM_CvWrite, host_command_64, kHostCommand);
BENCHMARK_CAPTURE(BM_NlohmannWrite, host_command_64, kHostCommand);
BENCHMARK(BM_HostCommand);
BENCHMARK(BM_TiktokEventLine);

}  // namespace

BENCHMARK_MAIN();
