// Replays every case file under tests/fixtures/normalize through the
// normalize-replay code path and compares each event line byte for byte, so
// key order, JSON types and state carried between frames are all checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "replay.h"

namespace {

namespace fs = std::filesystem;

// Directory order is unspecified, so the names are sorted to keep the order of the cases the same
// on each machine.
std::vector<std::string> case_files() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(CV_NORMALIZE_FIXTURES)) {
    if (entry.path().extension() == ".json") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// getline() drops the newline and gives no extra line after a final one, so "a\nb\n" is two lines
// and empty output is none.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The parameter is a case file's name without its extension.
class NormalizeFixture : public testing::TestWithParam<std::string> {};

TEST_P(NormalizeFixture, EventsMatchByteForByte) {
  std::ifstream file(fs::path(CV_NORMALIZE_FIXTURES) / (GetParam() + ".json"));
  std::stringstream text;
  text << file.rdbuf();
  cv::json::ReadError error;
  auto doc = cv::json::parse(text.str(), &error);
  ASSERT_TRUE(doc) << error.text();
  const cv::Json& steps = (*doc)["steps"];
  // Without this check a file with no steps would pass without comparing anything.
  ASSERT_TRUE(steps.is_array() && !steps.empty());

  // One replay serves all steps of the file, so a step's events can depend on the frames before
  // it; a reset step is passed on as input like the others.
  cv::test::NormalizeReplay replay;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const cv::Json& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + (step.contains("note") ? ": " + step["note"].get<std::string>() : ""));
    // Only the members meant for the replay are copied, so the note and the expected events do not
    // reach it.
    cv::Json input = cv::Json::object();
    if (step.contains("reset")) {
      input["reset"] = step["reset"];
    } else {
      input["now_ms"] = step["now_ms"];
      input["frame"] = step["frame"];
    }
    std::string out;
    std::string feed_error;
    ASSERT_TRUE(replay.feed(cv::json::dump(input), out, feed_error)) << feed_error;

    // A step without events expects empty output, so unexpected lines fail it too.
    std::vector<std::string> expected;
    if (step.contains("events")) {
      for (const cv::Json& event : step["events"]) expected.push_back(cv::json::dump(event));
    }
    // The expected events are written by the same dump function as the input and compared as text,
    // so a 1 in place of "1" or a different key order is a mismatch.
    EXPECT_EQ(split_lines(out), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, NormalizeFixture, testing::ValuesIn(case_files()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           // GoogleTest accepts only letters, digits and underscores here, so a
                           // file named a-b becomes a_b. Two files whose names differ only in such
                           // characters would clash.
                           std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                           return name;
                         });

}  // namespace
