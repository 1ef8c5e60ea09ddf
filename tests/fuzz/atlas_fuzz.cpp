// libFuzzer target for the atlas collector. Each input line is one studio
// frame for one collector (so trees, limits and queues see sequences); a line
// that is not JSON becomes a creator name and is planted as keys and texts in
// a frame, reaching ill-formed UTF-8 the JSON reader would refuse. Every few
// lines a report is built and the host's wishes applied; every report must
// write out as JSON that reads back, with each sample within its budget.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "atlas/collector.h"
#include "common/json_reader.h"
#include "common/json_writer.h"

namespace {

using cv::Json;

Json planted_frame(const std::string& text) {
  Json payload = Json::object();
  payload[text] = {{text, text}, {"common", {{"displayText", {{"key", text}}}}}};
  payload["common"] = {{"roomId", text}, {"displayText", {{"key", text}, {"displayType", text}}}};
  payload["list"] = Json::array({text, Json{{text, 1}}});
  payload["payloadAsU8"] = text;
  return Json{{"method", text.size() % 2 ? "WebcastBarrageMessage" : text}, {"type", text}, {"payload", payload}};
}

void check(const std::optional<Json>& report) {
  if (!report) return;
  if (!cv::json::parse(cv::json::dump(*report))) std::abort();
  if (auto samples = report->find("samples"); samples != report->end()) {
    for (const Json& s : *samples) {
      if (s["size"].get<std::int64_t>() > 65'536) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  double elapsed = 0;
  unsigned ids = 0;
  cv::atlas::AtlasCollector collector(cv::atlas::AtlasEnv{
      [&elapsed] { return elapsed += 0.5; },
      [&ids] { return std::to_string(10'000'000 + ++ids) + std::string(24, '0'); }});
  std::uint64_t now = 1'700'000'000'000;
  std::size_t line_number = 0;
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    // The clock moves on by up to a day and jumps back now and then.
    now = (++line_number % 7 == 0) ? now - 1'500 : now + line.size() * line.size() * 997;
    Json frame;
    if (auto parsed = cv::json::parse(line)) {
      frame = std::move(*parsed);
    } else {
      collector.set_creator(line);
      frame = planted_frame(std::string(line));
    }
    if (auto ticket = collector.observe_frame(frame, now)) collector.record_observation(*ticket, frame);
    if (line_number % 5 == 0) {
      auto report = collector.report_now(now);
      check(report);
      cv::atlas::AtlasWish wish;
      if (report && report->contains("offers")) {
        for (const Json& o : (*report)["offers"]) {
          wish.upload.push_back(o["id"]);
          wish.refresh.push_back(o["type"]);
        }
      }
      wish.pause = line_number % 45 == 0;
      collector.apply_want(wish);
    }
  }
  check(collector.report_now(now));
  return 0;
}
