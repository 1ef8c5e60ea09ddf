// The floor the pipeline bench holds the service against: CPU time per frame
// of the connector's own work on the very frames the bench pushes through the
// studio page, measured alone in one thread. Reads the frames (the page
// script's binding payloads, one a line) from standard input and prints one
// JSON line: ns per frame of the normaliser alone (frames parsed
// beforehand), of a JSON parse + write of the frame, and of parse +
// normalise + writing the events as the host's lines.
//
//   pipeline-frame-cost <frame gap in µs> [seconds] < frames.jsonl
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "host/sidecar_message.h"
#include "studio/frame_normalizer.h"

namespace {

double cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// Runs `pass` (one pass over every frame) until `seconds` of CPU time have
// gone, after one warm-up pass; ns of CPU per frame.
template <typename Pass>
double per_frame(std::size_t frames, double seconds, Pass pass) {
  pass();
  std::size_t done = 0;
  const double start = cpu_ns();
  double now = start;
  while (now - start < seconds * 1e9) {
    pass();
    done += frames;
    now = cpu_ns();
  }
  return (now - start) / static_cast<double>(done);
}

volatile std::size_t g_sink;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pipeline-frame-cost <frame gap in us> [seconds] < frames\n");
    return 2;
  }
  const std::uint64_t gap_us = std::strtoull(argv[1], nullptr, 10);
  const double seconds = argc > 2 ? std::atof(argv[2]) : 1.0;
  std::vector<std::string> texts;
  for (std::string line; std::getline(std::cin, line);) {
    if (!line.empty()) texts.push_back(std::move(line));
  }
  std::vector<cv::Json> parsed;
  for (const auto& text : texts) {
    auto frame = cv::json::parse(text);
    if (!frame) {
      std::fprintf(stderr, "a frame does not parse: %s\n", text.c_str());
      return 1;
    }
    parsed.push_back(std::move(*frame));
  }
  if (texts.empty()) return 1;

  // The clock steps as the frames arrive in the run; each pass starts past
  // the dedupe window of the one before, so every frame counts again.
  std::uint64_t clock_us = 1'700'000'000'000'000ULL;
  const auto next_pass = [&] { clock_us += 120'000'000ULL; };
  std::size_t events = 0;

  auto normalizer = cv::make_webcast_normalizer();
  const double normalise = per_frame(texts.size(), seconds, [&] {
    next_pass();
    for (const auto& frame : parsed) {
      clock_us += gap_us;
      events += normalizer->normalize(frame, clock_us / 1000).size();
    }
  });

  std::string out;
  const double parse_write = per_frame(texts.size(), seconds, [&] {
    for (const auto& text : texts) {
      auto frame = cv::json::parse(text);
      out.clear();
      cv::json::write(*frame, out);
      g_sink = out.size();
    }
  });

  auto full = cv::make_webcast_normalizer();
  std::size_t lines = 0;
  const double parse_normalise_write = per_frame(texts.size(), seconds, [&] {
    next_pass();
    lines = 0;
    for (const auto& text : texts) {
      clock_us += gap_us;
      auto frame = cv::json::parse(text);
      out.clear();
      for (cv::LiveEvent& event : full->normalize(*frame, clock_us / 1000)) {
        cv::SidecarMessage line = cv::report::TiktokEvent{std::move(event.name), std::move(event.data)};
        cv::write_message(line, out);
        out.push_back('\n');
        ++lines;
      }
      g_sink = out.size();
    }
  });

  std::printf("{\"frames\":%zu,\"events_per_pass\":%zu,\"normalise_ns\":%.0f,\"parse_write_ns\":%.0f,"
              "\"parse_normalise_write_ns\":%.0f}\n",
              texts.size(), lines, normalise, parse_write, parse_normalise_write);
  (void)events;
  return 0;
}
