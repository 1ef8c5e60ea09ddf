#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"

namespace cv {
namespace {

// Ids are cut from random bytes drawn in bulk per thread: across several
// refills and from two threads at once, each is a well-formed version-4 id
// and none repeats.
TEST(UuidV4, WellFormedAndDistinctAcrossRefillsAndThreads) {
  const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  constexpr int kPerThread = 2000;
  std::vector<std::string> first;
  std::vector<std::string> second;
  std::thread other([&second] {
    for (int i = 0; i < kPerThread; ++i) second.push_back(uuid_v4());
  });
  for (int i = 0; i < kPerThread; ++i) first.push_back(uuid_v4());
  other.join();
  std::set<std::string> seen;
  for (const auto* ids : {&first, &second}) {
    for (const auto& id : *ids) {
      EXPECT_TRUE(std::regex_match(id, shape)) << id;
      EXPECT_TRUE(seen.insert(id).second) << "repeated " << id;
    }
  }
}

}  // namespace
}  // namespace cv
