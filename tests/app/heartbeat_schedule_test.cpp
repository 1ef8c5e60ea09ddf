#include "app/heartbeat_schedule.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace cv {
namespace {

using namespace std::chrono_literals;

struct BeatCase {
  const char* name;
  std::chrono::milliseconds handled_after_due;
  std::chrono::milliseconds next_after_due;
};

void PrintTo(const BeatCase& c, std::ostream* os) { *os << "handled " << c.handled_after_due.count() << " ms after due"; }

class HeartbeatSchedule : public ::testing::TestWithParam<BeatCase> {};

TEST_P(HeartbeatSchedule, NextBeat) {
  const auto due = std::chrono::steady_clock::time_point(1000s);
  const auto& c = GetParam();
  EXPECT_EQ(next_heartbeat_due(due, due + c.handled_after_due) - due, c.next_after_due);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeartbeatSchedule,
    ::testing::Values(BeatCase{"OnTime", 0ms, 5000ms}, BeatCase{"WithinTheSlack", 5ms, 5000ms},
                      // Late, but still well before the old next due time:
                      // the next beat is a full period after this one.
                      BeatCase{"LateByTwoSeconds", 2000ms, 7000ms},
                      BeatCase{"LateByMorePeriodsThanOne", 12000ms, 17000ms}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cv
