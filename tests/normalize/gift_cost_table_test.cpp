// The compiled-in gift-cost document: it must parse, hold the prices the
// gift events rely on, and keep its name keys in the form lookups use.
#include <gtest/gtest.h>

#include "common/unicode_case.h"
#include "normalize/gift_cost_table.h"
#include "normalize/unicode_text.h"

namespace {

using namespace cv::norm;

TEST(GiftCostTable, EmbeddedDocumentIsWellFormed) {
  auto table = parse_gift_cost_document(gift_coins_document());
  ASSERT_TRUE(table) << "the gift-cost document does not parse into its two maps";
  EXPECT_EQ(table->by_id.at("5655"), 1);
  EXPECT_EQ(table->by_id.at("9072"), 44999);
  EXPECT_EQ(table->by_name.at("rose"), 1);
  EXPECT_EQ(table->by_name.at("tiktok universe"), 44999);
  for (const auto& [id, price] : table->by_id) {
    EXPECT_FALSE(id.empty()) << "empty id";
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
    EXPECT_GE(price, 1) << id;
  }
  // A name key that is not trimmed and lower-case could never be found.
  for (const auto& [name, price] : table->by_name) {
    EXPECT_EQ(name, cv::lower_unicode(trim_white_space(name))) << name;
    EXPECT_GE(price, 1) << name;
  }
}

TEST(GiftCostTable, MalformedDocumentsAreRejected) {
  const char* bad[] = {
      "",
      "[]",
      R"({"byId": {}})",
      R"({"byName": {}})",
      R"({"byId": [], "byName": {}})",
      R"({"byId": {"1": "5"}, "byName": {}})",
      R"({"byId": {"1": 5.5}, "byName": {}})",
      R"({"byId": {}, "byName": {"rose": 18446744073709551615}})",
      R"({"byId": {}, "byName": {}} x)",
  };
  for (const char* doc : bad) EXPECT_FALSE(parse_gift_cost_document(doc)) << doc;
}

TEST(GiftCostTable, LaterDuplicateWinsAndOtherMembersAreIgnored) {
  auto table = parse_gift_cost_document(R"({"_note": 1, "byId": {"7": 1, "7": 3}, "byName": {}, "x": []})");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->by_id.at("7"), 3);
}

TEST(GiftCostTable, LookupByIdThenByTrimmedLowerName) {
  EXPECT_EQ(lookup_gift_cost(5655, ""), 1);
  EXPECT_EQ(lookup_gift_cost(0, " Rose "), 1);
  EXPECT_EQ(lookup_gift_cost(-5655, "TikTok Universe"), 44999);
  EXPECT_EQ(lookup_gift_cost(1, "no such gift"), std::nullopt);
  EXPECT_EQ(&gift_cost_table(), &gift_cost_table());
}

}  // namespace
