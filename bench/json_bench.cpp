// Reader and writer throughput on the line shapes the service handles most:
// a ~1 KB live event going out, a short host command coming in and a DevTools
// binding call whose payload is a whole frame escaped into one string, each
// beside nlohmann's own parse/dump of the same text and beside Boost.JSON,
// the anchor: a DOM parser and serialiser built for speed, used here only.
#include <benchmark/benchmark.h>
// Boost.JSON's whole implementation, header-only, in this one file.
#include <boost/json/src.hpp>

#include <cstdio>
#include <string>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/utf8.h"
#include "host/host_message.h"
#include "host/sidecar_message.h"

namespace {

// Times JSON work on fixed texts that are built once, before any benchmark runs. The read
// functions parse the text anew in each pass; the write functions parse it once up front and time
// only the writing. Both take the text as a parameter, and the registrations at the end pair each
// function with its texts. Bytes per pass times passes gives the throughput, counted from the
// input when reading and from the output when writing.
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

// A chat frame as the page script hands it over, non-ASCII text included.
const std::string kChatFrame =
    R"({"method":"WebcastChatMessage","msgId":"7312000000000000101","payload":{"common":{"method":)"
    R"("WebcastChatMessage","msgId":"7312000000000000101","roomId":"7312345678901234567","createTime":)"
    R"("1702487361234","describe":"x"},"user":{"id":"6812345678901234512","displayId":"viewer_12",)"
    R"("nickname":"Viewer é 12 🌹","secUid":"MS4wLjABAAAAv7iSuuXDJGDvJkmH_vz1qkDZYo1apxgzaxdBSeIuPiM",)"
    R"("avatarThumb":{"urlListList":["https://p16-sign.example/tos-useast2a-avt-0068/7d9c0f0a3b~c5_100x100.webp",)"
    R"("https://p16-sign.example/tos-useast2a-avt-0068/7d9c0f0a3b~c5_100x100.jpeg"]},)"
    R"("followInfo":{"followStatus":1,"followerCount":12},)"
    R"("badgeListList":[{"sceneType":8,"privilegeLogExtra":{"level":"12","privilegeId":"7138"}},)"
    R"({"sceneType":10,"privilegeLogExtra":{"level":"3"}}],"payGrade":{"level":12},)"
    R"("fansClub":{"data":{"level":3,"userFansClubStatus":1}}},)"
    R"("content":"hello from the chat, how is everyone doing tonight? \"quoted\" ça va 👋",)"
    R"("userIdentity":{"isFollowerOfAnchor":true},"emotesList":[]}})";

// The frame inside a DevTools binding call, escaped the way the browser
// writes it: quotes and backslashes escaped, anything past ASCII as \u
// escapes (surrogate pairs beyond the first plane).
std::string binding_message(const std::string& frame) {
  std::string payload;
  auto hex4 = [&](unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", v);
    payload += buf;
  };
  // The header has no step because utf8::next moves i past the character it decodes, which may be
  // up to four bytes long.
  for (std::size_t i = 0; i < frame.size();) {
    const char32_t cp = cv::utf8::next(frame, i);
    if (cp == '"' || cp == '\\') {
      // The frame is JSON already, so its own escapes get escaped again: the two characters \"
      // around "quoted" become the four characters \\\".
      payload += '\\';
      payload += static_cast<char>(cp);
    } else if (cp < 0x20 || (cp >= 0x80 && cp < 0x10000)) {
      hex4(static_cast<unsigned>(cp));
    } else if (cp >= 0x10000) {
      hex4(0xD800 + ((cp - 0x10000) >> 10));
      hex4(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      // Only 0x20 to 0x7F without quote and backslash gets here, so the cast to a single char
      // loses nothing.
      payload += static_cast<char>(cp);
    }
  }
  // The payload lands between quotes as one string value, so a reader of this message unescapes
  // the frame but does not build a tree from it.
  return R"({"method":"Runtime.bindingCalled","params":{"name":"__cvFrame","payload":")" + payload +
         R"(","executionContextId":3}})";
}

// Objects in one source file are initialised in the order they are defined, so kChatFrame has to
// stay above this line.
const std::string kBindingCall = binding_message(kChatFrame);

// A normalised chat event as it goes out to the host: text with quotes and
// characters past ASCII, urls and ids as plain runs.
const std::string kChatEvent =
    R"({"type":"tiktok_event","channel":"chat","data":{"comment":"hello from the chat, how is everyone )"
    R"(doing tonight? \"quoted\" ça va 👋","emotes":[],"msgId":"7312000000000000101",)"
    R"("createTime":1702487361234,"userId":"6812345678901234512","secUid":"MS4wLjABAAAA)"
    R"(v7iSuuXDJGDvJkmH_vz1qkDZYo1apxgzaxdBSeIuPiM","uniqueId":"viewer_12","nickname":"Viewer é 12 🌹",)"
    R"("profilePictureUrl":"https://p16-sign.example/tos-useast2a-avt-0068/7d9c0f0a3b~c5_100x100.webp",)"
    R"("followRole":1,"userBadges":[{"type":"privilege","badgeSceneType":8,"name":"Level 12"}],)"
    R"("isModerator":false,"isNewGifter":false,"isSubscriber":false,"topGifterRank":null,"gifterLevel":12,)"
    R"("teamMemberLevel":3,"timestamp":1702487361.234}})";

// Exactly 64 bytes, the figure in the host_command_64 labels; change the text and the labels need
// to follow.
const std::string kHostCommand = R"({"type":"game_query","id":42,"engine":"spinRoyale","method":"x"})";

void BM_CvRead(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    // v goes out of scope inside the loop, so freeing the tree is timed along with building it;
    // the other two readers do the same.
    auto v = cv::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  // Set after the loop, when the pass count is final: 1000 passes over the 64-byte command report
  // 64,000 bytes.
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

void BM_BoostRead(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    // With no storage passed in, Boost uses its default memory resource, so the tree comes from
    // the heap and not from a pooled buffer.
    boost::json::value v = boost::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(state.iterations());
}

void BM_CvWrite(benchmark::State& state, const std::string& text) {
  // Dereferenced without a check, so a text registered for writing must be one the project's
  // reader accepts.
  const cv::Json value = *cv::json::parse(text);
  std::string out;
  for (auto _ : state) {
    // Keeps one text in out, whose size is taken below as the bytes of a pass, and leaves its
    // capacity in place for the next one.
    out.clear();
    cv::json::write(value, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
  state.SetItemsProcessed(state.iterations());
}

void BM_NlohmannWrite(benchmark::State& state, const std::string& text) {
  // The tree comes from the project's reader as in BM_CvWrite, so the two differ only in the
  // writer.
  const cv::Json value = *cv::json::parse(text);
  std::size_t size = 0;
  for (auto _ : state) {
    // dump returns a new string in each pass, so its allocation is timed here, while BM_CvWrite
    // reuses one buffer. BM_BoostWrite has the same extra cost.
    std::string out = value.dump();
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.SetItemsProcessed(state.iterations());
}

void BM_BoostWrite(benchmark::State& state, const std::string& text) {
  const boost::json::value value = boost::json::parse(text);
  std::size_t size = 0;
  for (auto _ : state) {
    std::string out = boost::json::serialize(value);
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
  // Copies the member out of a temporary tree that dies at the end of this statement; a reference
  // would be left dangling.
  cv::Json data = (*cv::json::parse(kLiveEvent))["data"];
  // Built once outside the loop, so parsing the event and filling the message stay out of the
  // timing.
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

// The second argument becomes the part of the name after the slash, as in BM_CvRead/live_event_1k,
// so one filter on it picks every library's run of that text.
BENCHMARK_CAPTURE(BM_CvRead, live_event_1k, kLiveEvent);
BENCHMARK_CAPTURE(BM_NlohmannRead, live_event_1k, kLiveEvent);
BENCHMARK_CAPTURE(BM_BoostRead, live_event_1k, kLiveEvent);
BENCHMARK_CAPTURE(BM_CvRead, host_command_64, kHostCommand);
BENCHMARK_CAPTURE(BM_NlohmannRead, host_command_64, kHostCommand);
BENCHMARK_CAPTURE(BM_BoostRead, host_command_64, kHostCommand);
BENCHMARK_CAPTURE(BM_CvRead, binding_call_2k, kBindingCall);
BENCHMARK_CAPTURE(BM_NlohmannRead, binding_call_2k, kBindingCall);
BENCHMARK_CAPTURE(BM_BoostRead, binding_call_2k, kBindingCall);
BENCHMARK_CAPTURE(BM_CvRead, chat_event_1k, kChatEvent);
BENCHMARK_CAPTURE(BM_BoostRead, chat_event_1k, kChatEvent);
BENCHMARK_CAPTURE(BM_CvWrite, live_event_1k, kLiveEvent);
BENCHMARK_CAPTURE(BM_NlohmannWrite, live_event_1k, kLiveEvent);
BENCHMARK_CAPTURE(BM_BoostWrite, live_event_1k, kLiveEvent);
BENCHMARK_CAPTURE(BM_CvWrite, chat_event_1k, kChatEvent);
BENCHMARK_CAPTURE(BM_NlohmannWrite, chat_event_1k, kChatEvent);
BENCHMARK_CAPTURE(BM_BoostWrite, chat_event_1k, kChatEvent);
BENCHMARK_CAPTURE(BM_CvWrite, host_command_64, kHostCommand);
BENCHMARK_CAPTURE(BM_NlohmannWrite, host_command_64, kHostCommand);
BENCHMARK_CAPTURE(BM_BoostWrite, host_command_64, kHostCommand);
// These two take no text parameter, as they name their constants themselves, so plain registration
// is enough.
BENCHMARK(BM_HostCommand);
BENCHMARK(BM_TiktokEventLine);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
