// The field readers and text helpers every event builder relies on.
#include <gtest/gtest.h>

#include <limits>

#include "common/json_reader.h"
#include "common/text.h"
#include "normalize/map_pairs.h"
#include "normalize/message_fields.h"
#include "normalize/number_text.h"
#include "normalize/unicode_text.h"
#include "normalize/user_fields.h"

namespace {

using cv::Json;
using namespace cv::norm;
using cv::parse_i64;

// The parse result is dereferenced unchecked, so every text passed here must be valid JSON.
Json j(std::string_view text) { return *cv::json::parse(text); }

TEST(MessageFields, ListGetLooksOnlyAtTheFirstPresentMember) {
  // The spelling with the extra "List" is looked up first. Here it holds 5, which is no array, so
  // the answer is nullptr even though "optionList" holds a usable one.
  const Json doubled = j(R"({"optionListList": 5, "optionList": [1, 2]})");
  EXPECT_EQ(json_list_get(doubled, "optionList", "OptionList"), nullptr);
  const Json plain = j(R"({"optionList": [1, 2], "OptionList": [3]})");
  ASSERT_NE(json_list_get(plain, "optionList", "OptionList"), nullptr);
  EXPECT_EQ(json_list_get(plain, "optionList", "OptionList")->size(), 2u);
  const Json alternative = j(R"({"OptionList": [3]})");
  EXPECT_EQ(json_list_get(alternative, "optionList", "OptionList")->size(), 1u);
}

TEST(MessageFields, FieldAsStringAndIds) {
  // A number becomes its text and a boolean becomes nothing. As an id, both "0" and 0 mean that no
  // id is present, while 12 is kept.
  const Json v = j(R"({"n": 12, "f": 1.5, "s": "x", "b": true, "z": "0", "zn": 0})");
  EXPECT_EQ(json_field_as_string(v, "n"), "12");
  EXPECT_EQ(json_field_as_string(v, "f"), "1.5");
  EXPECT_EQ(json_field_as_string(v, "s"), "x");
  EXPECT_EQ(json_field_as_string(v, "b"), "");
  EXPECT_EQ(json_id_field(v, "z"), "");
  EXPECT_EQ(json_id_field(v, "zn"), "");
  EXPECT_EQ(json_id_field(v, "n"), "12");
}

TEST(MessageFields, FirstImageUrl) {
  const Json image = j(R"({"urlListList": "x", "urlList": ["a"]})");
  EXPECT_EQ(first_image_url(&image), "");  // only the first present list counts
  const Json url_list = j(R"({"url_list": ["b", "c"]})");
  EXPECT_EQ(first_image_url(&url_list), "b");
  // The reader does not search past an unusable first entry: 1 is not a text, so "c" is never
  // offered.
  const Json number_first = j(R"({"urlList": [1, "c"]})");
  EXPECT_EQ(first_image_url(&number_first), "");
  EXPECT_EQ(first_image_url(nullptr), "");
}

TEST(PickAvatarUrl, PrefersTheSmallRendition) {
  struct Case {
    const char* list;
    const char* expected;
  };
  // A 100x100 webp wins wherever it stands, as "z" does over the earlier "y" jpeg. Failing that,
  // an ordinary image beats one marked "shrink", as "b.png" shows, and when all are marked the
  // first is taken. Entries that are not texts are passed over.
  const Case cases[] = {
      {R"(["a/shrink/100x100.webp", "b.jpeg"])", "a/shrink/100x100.webp"},
      {R"(["a/shrink.jpeg", "b.png"])", "b.png"},
      {R"(["a/shrink1", "b/shrink2"])", "a/shrink1"},
      {R"(["x.png", "y/100x100.jpeg", "z/100x100.webp"])", "z/100x100.webp"},
      {R"([1, null, "only"])", "only"},
      {R"([])", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(pick_avatar_url(j(c.list)), c.expected) << c.list;
}

TEST(MapPairs, KeyValuePairsSkipEmptyAndZeroKeys) {
  // Five of these entries are dropped: the keys "0", "", null and 0, and the entry with no key at
  // all. That leaves "a", 7 and "b", in their order in the array.
  const Json array = j(R"([{"key": "a", "value": 1}, {"key": 7, "value": 2}, {"key": "0"},
      {"key": ""}, {"key": null}, {"value": 3}, {"key": "b"}, {"key": 0}])");
  auto pairs = key_value_pairs(array);
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].key, "a");
  EXPECT_EQ(pairs[1].key, "7");
  EXPECT_EQ(*pairs[1].value, 2);
  // Values are pointers into the source array, not copies, so the array must outlive the pairs.
  EXPECT_EQ(pairs[1].value, &array[1]["value"]);
  EXPECT_EQ(pairs[2].key, "b");
  // A missing value still gives a pointer that can be dereferenced, to a JSON null, so callers
  // need no nullptr check.
  EXPECT_TRUE(pairs[2].value->is_null());
}

TEST(MapPairs, PairItemsTakeTwoElementArraysOnly) {
  // The three-element array and the bare text are skipped. A key that is neither text nor number
  // is kept as its compact JSON, so {"k": 1} becomes {"k":1}.
  const Json array = j(R"([["a", 1], [7, 2], [1, 2, 3], "x", [{"k": 1}, null]])");
  auto pairs = pair_items(array);
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[1].key, "7");
  EXPECT_EQ(pairs[1].value, &array[1][1]);
  EXPECT_EQ(pairs[2].key, R"({"k":1})");
}

TEST(MapPairs, ObjectEntryNamesOfEightBytesBecomeIds) {
  // Eight characters, each below U+0100 and not all digits, are read as the bytes of a
  // little-endian signed 64-bit id. Characters are counted, not UTF-8 bytes: eight U+00FF take
  // sixteen bytes in UTF-8 but give eight 0xFF bytes, which is -1. The indexed checks below also
  // rely on the object keeping insertion order.
  Json object = Json::object();
  object["12345678"] = 1;                        // all digits: kept
  // The explicit length is needed because the name contains zero bytes, which would otherwise end
  // the string after its first byte.
  object[std::string("\x01\0\0\0\0\0\0\0", 8)] = 2;  // little-endian 1
  object["abcdefg"] = 3;                         // seven characters: kept
  object["\xc3\xbf\xc3\xbf\xc3\xbf\xc3\xbf\xc3\xbf\xc3\xbf\xc3\xbf\xc3\xbf"] = 4;  // eight U+00FF: -1
  object["\xc4\x80" "bcdefgh"] = 5;              // U+0100 is above one byte: kept
  auto pairs = object_entry_pairs(object);
  ASSERT_EQ(pairs.size(), 5u);
  EXPECT_EQ(pairs[0].key, "12345678");
  EXPECT_EQ(pairs[1].key, "1");
  EXPECT_EQ(pairs[2].key, "abcdefg");
  EXPECT_EQ(pairs[3].key, "-1");
  EXPECT_EQ(pairs[4].key, "\xc4\x80" "bcdefgh");
}

TEST(MapPairs, CollectTakesTheFirstArrayWithPairsThenTheObject) {
  const Json v = j(R"({"a": [], "b": [["x", 1]], "o": {"y": 2}})");
  // An empty array does not end the search: "a" gives no pairs, so "b" is tried. The object is the
  // fallback when no listed array gives any.
  EXPECT_EQ(collect_map_pairs(v, {"a", "b"}, "o")[0].key, "x");
  EXPECT_EQ(collect_map_pairs(v, {"a"}, "o")[0].key, "y");
  EXPECT_TRUE(collect_map_pairs(v, {"a"}, "missing").empty());
}

TEST(NumberText, PositiveIntegerDigitsAreExact) {
  struct Case {
    const char* text;
    std::optional<std::string> digits;
  };
  // The digits must not pass through a double: 7300000000000000001 is above 2^53 and would be
  // rounded. An exponent moves the point in the text instead, so 0.7e1 is 7 and 7e2 is 700.
  const Case cases[] = {
      {"7", "7"},
      {"+7", "7"},
      {"007", "7"},
      {"7.000", "7"},
      {"7.", "7"},
      {"0.7e1", "7"},
      {"7e2", "700"},
      {"7300000000000000001", "7300000000000000001"},
      {"7300000000000000001.0", "7300000000000000001"},
      {"7.300000000000000002e18", "7300000000000000002"},
      {"1e308", "1" + std::string(308, '0')},
      {"1e309", std::nullopt},  // not finite as a double
      {"0", std::nullopt},
      {"0.5", std::nullopt},
      {"1.5", std::nullopt},
      {"-3", std::nullopt},
      {" 3", std::nullopt},
      {"3 ", std::nullopt},
      {"0x10", std::nullopt},
      {"1e", std::nullopt},
      {"", std::nullopt},
      {"1e-99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(positive_integer_digits(c.text), c.digits) << c.text;
}

TEST(NumberText, Parsers) {
  EXPECT_EQ(parse_i64("-12"), -12);
  EXPECT_EQ(parse_i64("+12"), 12);
  // Accepting a leading plus must not let a second sign through behind it.
  EXPECT_EQ(parse_i64("+-1"), std::nullopt);
  EXPECT_EQ(parse_i64(" 1"), std::nullopt);
  // This is 2^63, one more than a signed 64-bit integer holds; the unsigned case below uses 2^64
  // in the same way.
  EXPECT_EQ(parse_i64("9223372036854775808"), std::nullopt);
  EXPECT_EQ(parse_u64("+18446744073709551615"), 18446744073709551615ull);
  EXPECT_EQ(parse_u64("-1"), std::nullopt);
  EXPECT_EQ(parse_u64("18446744073709551616"), std::nullopt);
}

TEST(UnicodeText, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_space(" \t\n a b \r"), "a b");
  EXPECT_EQ(trim_white_space("\xe3\x80\x80x\xc2\xa0"), "x");  // U+3000, U+00A0
  EXPECT_EQ(trim_white_space("\xe2\x80\x8bx"), "\xe2\x80\x8bx");  // U+200B is not White_Space
  // An ill-formed byte at either end stops the trimming, so the spaces inside it stay.
  EXPECT_EQ(trim_white_space("\xff x \xff"), "\xff x \xff");    // ill-formed bytes are text
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_EQ(trim_leading_white_space("  {x} "), "{x} ");
}

}  // namespace
