// The per-file writer that takes store saves off the game locks: the newest
// snapshot wins, an older one never lands after a newer one, a flush waits
// for the disk, and a failed write is told to its owner.
#include "store/store_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "store/store.h"

namespace cv {
namespace {

std::string shown(const StoreWriter::Payload& p) { return p ? p->joined() : std::string("<clear>"); }

// Jobs are run when the test says so, so every interleaving is spelled out.
struct ManualWriter {
  std::vector<std::function<void()>> jobs;
  std::vector<std::string> written;
  int failures = 0;
  std::function<void(const StoreWriter::Payload&)> during_write;
  std::string refuse;  // a payload whose write fails
  std::shared_ptr<StoreWriter> writer = StoreWriter::make(
      [this](const StoreWriter::Payload& p) {
        written.push_back(shown(p));
        if (during_write) std::exchange(during_write, nullptr)(p);
        return shown(p) != refuse;
      },
      [this](std::function<void()> job) { jobs.push_back(std::move(job)); }, [this] { ++failures; });

  void run_jobs() {
    auto now = std::move(jobs);
    jobs.clear();
    for (auto& job : now) job();
  }
};

TEST(StoreWriter, WritesTheNewestWaitingSnapshotOnlyAndOneJobAtATime) {
  // A script of submissions ("-" hands over a clear) and "|" runs the jobs posted so far.
  struct Case {
    const char* script;
    std::vector<std::string> written;
    std::size_t jobs_posted;
  };
  const Case cases[] = {
      {"a b c |", {"c"}, 1},
      {"a | b |", {"a", "b"}, 2},
      {"a b | c - |", {"b", "<clear>"}, 2},
      {"|", {}, 0},
  };
  for (const Case& c : cases) {
    ManualWriter m;
    std::size_t posted = 0;
    std::istringstream words(c.script);
    for (std::string w; words >> w;) {
      if (w == "|") {
        posted += m.jobs.size();
        m.run_jobs();
      } else {
        m.writer->submit(w == "-" ? StoreWriter::Payload{} : StoreWriter::Payload{w});
      }
    }
    EXPECT_EQ(m.written, c.written) << c.script;
    EXPECT_EQ(posted, c.jobs_posted) << c.script;
    EXPECT_TRUE(m.jobs.empty()) << c.script;
  }
}

TEST(StoreWriter, SnapshotsHandedOverDuringAWriteFollowItInTheSameJob) {
  ManualWriter m;
  m.during_write = [&](const StoreWriter::Payload&) {
    m.writer->submit("b");
    m.writer->submit("c");
  };
  m.writer->submit("a");
  m.run_jobs();
  // No second job started beside the running one, which could have let "b" land after "c".
  EXPECT_TRUE(m.jobs.empty());
  EXPECT_EQ(m.written, (std::vector<std::string>{"a", "c"}));
}

TEST(StoreWriter, AFailedWriteIsReportedAndTheNextSnapshotIsStillWritten) {
  ManualWriter m;
  m.refuse = "a";
  m.writer->submit("a");
  m.run_jobs();
  EXPECT_EQ(m.failures, 1);
  m.writer->submit("b");
  m.run_jobs();
  EXPECT_EQ(m.failures, 1);
  EXPECT_EQ(m.written, (std::vector<std::string>{"a", "b"}));
}

TEST(StoreWriter, FlushWaitsForTheWritesOnAnotherThread) {
  std::vector<std::thread> threads;
  std::vector<std::string> written;  // touched by the writer's thread until the flush returns
  auto writer = StoreWriter::make(
      [&](const StoreWriter::Payload& p) {
        written.push_back(shown(p));
        return true;
      },
      [&](std::function<void()> job) { threads.emplace_back(std::move(job)); }, nullptr);
  for (const char* p : {"a", "b", "c"}) writer->submit(std::string(p));
  writer->flush();
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written.back(), "c");
  for (auto& t : threads) t.join();
  writer->flush();  // nothing pending: returns at once
}

}  // namespace
}  // namespace cv
