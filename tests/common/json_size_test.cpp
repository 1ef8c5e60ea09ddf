#include <gtest/gtest.h>

#include <string>

#include "common/json_reader.h"
#include "common/json_size.h"
#include "common/record_size.h"

namespace cv {
namespace {

// What a value costs parsed, against its text: the estimate must see the
// multiplication that small elements bring, and no more than the text
// where one long string carries it all.
TEST(JsonFootprint, FollowsWhatParsingMakesOfTheText) {
  struct Case {
    const char* name;
    std::string text;
    double at_least;  // times the text's length
    double at_most;
  };
  std::string zeros = "[0";
  std::string empties = "[{}";
  std::string members = "{\"k0\":0";
  for (int i = 1; i < 100'000; ++i) {
    zeros += ",0";
    empties += ",{}";
  }
  // Few: each key is looked for among those before it.
  for (int i = 1; i < 2'000; ++i) members += ",\"k" + std::to_string(i) + "\":0";
  zeros += "]";
  empties += "]";
  members += "}";
  const std::vector<Case> cases = {
      {"small numbers", zeros, 8, 17},
      {"empty objects", empties, 8, 40},
      {"members", members, 3, 12},
      {"one long string", "\"" + std::string(1'000'000, 'x') + "\"", 1, 2.1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto value = json::parse(c.text);
    ASSERT_TRUE(value);
    const double times = static_cast<double>(json_footprint(*value)) / static_cast<double>(c.text.size());
    EXPECT_GE(times, c.at_least);
    EXPECT_LE(times, c.at_most);
  }
}

TEST(JsonFootprint, WalksAnyDepthWithoutRecursion) {
  Json deep = Json::array();
  for (int i = 0; i < 200'000; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  EXPECT_GE(json_footprint(deep), 200'000u * sizeof(Json));
}

// A queued record weighs its own bytes, and what its text and JSON members
// hold beyond them.
TEST(RecordFootprint, AddsTheHeapOfItsLargeMembers) {
  struct Record {
    std::string name;
    Json data;
    int other = 0;
  };
  EXPECT_EQ(record_footprint(Record{"short", nullptr}), sizeof(Record));
  Json many = Json::array();
  for (int i = 0; i < 1'000; ++i) many.push_back(i);
  const Record large{std::string(10'000, 'x'), many};
  EXPECT_GE(record_footprint(large), sizeof(Record) + 10'000 + 1'000 * sizeof(Json));
  EXPECT_EQ(record_footprint(large), sizeof(Record) + string_heap_footprint(large.name) + json_footprint(large.data) -
                                         sizeof(Json));
}

}  // namespace
}  // namespace cv
