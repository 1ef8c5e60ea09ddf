// The floor the pipeline bench holds the service against: CPU time per frame
// of the connector's own work on the very frames the bench pushes through the
// studio page, measured alone in one thread. Reads the frames (the page
// script's binding payloads, one a line) from standard input and prints one
// JSON line: ns per frame of the normaliser alone (frames parsed
// beforehand), of a JSON parse + write of the frame, and of parse +
// normalise + writing the events as the host's lines, the last both in a hot
// loop and paced as the service sees the frames (a burst every tick, idle
// in between, so caches are cold for the first frames of each burst).
//
//   pipeline-frame-cost <frame gap in µs> [seconds] [tick in ms] < frames.jsonl
#include <time.h>

#include <algorithm>
#include <cerrno>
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

// The connector's and the main task's work on one frame: parse it,
// normalise it, write its events as the host's lines into `out`. The count
// of lines written.
std::size_t frame_to_host_lines(cv::FrameNormalizer& normalizer, const std::string& text, std::uint64_t now_ms,
                                std::string& out) {
  auto frame = cv::json::parse(text);
  out.clear();
  std::size_t lines = 0;
  for (cv::LiveEvent& event : normalizer.normalize(*frame, now_ms)) {
    cv::SidecarMessage line = cv::report::TiktokEvent{std::move(event.name), std::move(event.data)};
    cv::write_message(line, out);
    out.push_back('\n');
    ++lines;
  }
  g_sink = out.size();
  return lines;
}

std::uint64_t mono_ns(const timespec& ts) {
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

// Hands `frames` frames to `frame` (by index) at one every `gap_us`, in the
// page's rhythm: every `tick_ms` the frames due by then, then a sleep to the
// next tick. Only the bursts' own CPU time counts, not the sleeps' entry and
// exit; ns of CPU per frame.
template <typename Frame>
double paced_per_frame(std::size_t frames, std::uint64_t gap_us, std::uint64_t tick_ms, Frame frame) {
  timespec tick{};
  clock_gettime(CLOCK_MONOTONIC, &tick);
  const std::uint64_t start = mono_ns(tick);
  const std::uint64_t gap_ns = gap_us * 1000;
  double busy = 0;
  for (std::size_t i = 0; i < frames;) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::size_t due = gap_ns == 0 ? frames : std::min<std::size_t>(frames, (mono_ns(now) - start) / gap_ns + 1);
    if (i < due) {
      const double cpu0 = cpu_ns();
      for (; i < due; ++i) frame(i);
      busy += cpu_ns() - cpu0;
    }
    tick.tv_nsec += static_cast<long>(tick_ms % 1000 * 1'000'000);
    tick.tv_sec += static_cast<time_t>(tick_ms / 1000 + tick.tv_nsec / 1'000'000'000);
    tick.tv_nsec %= 1'000'000'000;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &tick, nullptr) == EINTR) {
    }
  }
  return busy / static_cast<double>(frames);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pipeline-frame-cost <frame gap in us> [seconds] < frames\n");
    return 2;
  }
  const std::uint64_t gap_us = std::strtoull(argv[1], nullptr, 10);
  const double seconds = argc > 2 ? std::atof(argv[2]) : 1.0;
  const std::uint64_t tick_ms = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 10;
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
      lines += frame_to_host_lines(*full, text, clock_us / 1000, out);
    }
  });

  // The same work as the last figure, once over the frames at the run's pace.
  auto paced = cv::make_webcast_normalizer();
  std::string paced_out;
  std::uint64_t paced_clock_us = clock_us;
  const double paced_ns = paced_per_frame(texts.size(), gap_us, tick_ms, [&](std::size_t i) {
    paced_clock_us += gap_us;
    frame_to_host_lines(*paced, texts[i], paced_clock_us / 1000, paced_out);
  });

  std::printf("{\"frames\":%zu,\"events_per_pass\":%zu,\"normalise_ns\":%.0f,\"parse_write_ns\":%.0f,"
              "\"parse_normalise_write_ns\":%.0f,\"paced_ns\":%.0f,\"tick_ms\":%llu}\n",
              texts.size(), lines, normalise, parse_write, parse_normalise_write, paced_ns,
              static_cast<unsigned long long>(tick_ms));
  (void)events;
  return 0;
}
