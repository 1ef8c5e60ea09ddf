// The page queues' drop tally: a count per socket, the oldest first; past
// its places the oldest sockets' counts join one that names none.
#include "overlay/game_host/page_way/page_drop_tally.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cv::overlay::game::test {
namespace {

std::vector<std::string> take_all(PageDropTally& tally) {
  std::vector<std::string> out;
  while (auto entry = tally.take_oldest()) {
    out.push_back((entry->socket_id.empty() ? std::to_string(entry->sockets) + " more" : entry->socket_id) + ": " +
                  std::to_string(entry->dropped));
  }
  return out;
}

TEST(PageDropTally, KeepsACountPerSocketTheOldestFirst) {
  PageDropTally tally;
  EXPECT_TRUE(tally.empty());
  tally.add("a", 2);
  tally.add("b", 1);
  tally.add("a", 3);  // keeps its place, its count grows
  tally.add("c", 0);  // nothing to tell
  EXPECT_FALSE(tally.empty());
  EXPECT_EQ(take_all(tally), (std::vector<std::string>{"a: 5", "b: 1"}));
  EXPECT_TRUE(tally.empty());
}

TEST(PageDropTally, PastItsPlacesTheOldestSocketsAreCountedTogether) {
  PageDropTally tally(3);
  for (const char* id : {"a", "b", "c", "d"}) tally.add(id, 1);  // "a" loses its place
  tally.add("b", 4);
  tally.add("a", 2);  // named again, at the end: "b" loses its place
  EXPECT_EQ(take_all(tally), (std::vector<std::string>{"2 more: 6", "c: 1", "d: 1", "a: 2"}));
  EXPECT_TRUE(tally.empty());
}

}  // namespace
}  // namespace cv::overlay::game::test
