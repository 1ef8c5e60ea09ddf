/*
 * Checks the conversions that follow JavaScript's Number and String, then a UTC timestamp
 * formatter, a digit scanner and the sr_json readers, which have number rules of their own. Most
 * tests walk a table of inputs and wanted results. Numeric results go through expect_number,
 * because a wanted NaN can't be compared with ordinary equality.
 */
#include "common/lenient_js.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>


namespace cv {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// NaN-aware equality, telling +0 from -0 apart only when asked.
void expect_number(double got, double want, const std::string& label) {
  // NaN is unequal even to itself, so it needs its own branch.
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << label << " gave " << got;
  } else {
    // Equality holds between 0.0 and -0.0, so a zero of either sign passes here.
    EXPECT_EQ(got, want) << label;
  }
}

TEST(JsParseNumber, FollowsNumberOfAString) {
  const double nan = std::nan("");
  // Blank text is 0, but a prefix or exponent without digits is NaN, and a sign is refused before
  // 0x though allowed before decimals. A huge exponent overflows to infinity unless the digits are
  // zero, as in the 0e99... row. The last two rows want the same double, 2^64: 2^64 - 1 has no
  // double of its own and rounds up to it.
  const std::pair<std::string, double> cases[] = {
      {"  12  ", 12},
      {"", 0},
      {"   ", 0},
      {"\xEF\xBB\xBF" "7", 7},          // byte-order mark is white space
      {"\xC2\x85" "7", nan},            // U+0085 is not
      {"\xE3\x80\x80" "7\xE2\x80\xA8", 7},  // ideographic space, line separator
      {"\t\n\v\f\r 3", 3},
      {"1.", 1},
      {".5", 0.5},
      {".", nan},
      {"1e", nan},
      {"1e+", nan},
      {"-1.5E-3", -0.0015},
      {"+4", 4},
      {"0x1F", 31},
      {"0XfF", 255},
      {"0o17", 15},
      {"0b101", 5},
      {"0x", nan},
      {"0b2", nan},
      {"0x1g", nan},
      {"-0x10", nan},
      {"+0x10", nan},
      {"Infinity", kInf},
      {"+Infinity", kInf},
      {"-Infinity", -kInf},
      {"infinity", nan},
      {"inf", nan},
      {"NaN", nan},
      {"1_000", nan},
      {"12abc", nan},
      {"1 2", nan},
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"1e-400", 0},
      {"0.0000000000000000000000000001e-300", 0},
      {"123456789012345678901234567890e300", kInf},
      {"1e99999999999999999999999", kInf},
      {"0e99999999999999999999999", 0},
      {"0xFFFFFFFFFFFFFFFF", 18446744073709551615.0},
      // Beyond 64 bits the digits are accumulated as a double.
      {"0x10000000000000000", 18446744073709551616.0},
  };
  for (const auto& [text, want] : cases) expect_number(js_parse_number(text), want, "'" + text + "'");
}

TEST(JsToNumber, FollowsNumberOfAValue) {
  const double nan = std::nan("");
  // The array rows match conversion by way of text: [5] reads as "5", [] and [null] as empty text
  // and so 0, while [1,2] reads as "1,2", which is no number.
  const std::pair<Json, double> cases[] = {
      {nullptr, 0},
      {true, 1},
      {false, 0},
      {42, 42},
      {-2.5, -2.5},
      {Json("0x10"), 16},
      {Json::array({5}), 5},
      {Json::array({1, 2}), nan},
      {Json::array(), 0},
      {Json::array({nullptr}), 0},
      {Json::array({Json::array({" 7 "})}), 7},
      {Json::object(), nan},
      {Json{{"a", 1}}, nan},
  };
  for (const auto& [value, want] : cases) expect_number(js_to_number(value), want, value.dump());
  // A null pointer stands for an absent value and gives NaN, unlike the JSON null in the table,
  // which gives 0.
  expect_number(js_to_number(nullptr), nan, "absent");
}

TEST(JsToString, FollowsStringOfAValue) {
  // Plain digits reach up to 1e20 and down to 0.000001; 1e21 and 2e-7 take an exponent, with a
  // plus sign when it is positive. The 64-bit limits come out as doubles do, with the shortest
  // digits that identify them and zeros after: 18446744073709551615 becomes 18446744073709552000.
  const std::pair<Json, std::string> cases[] = {
      {nullptr, "null"},
      {true, "true"},
      {Json("a b"), "a b"},
      {Json::array({nullptr, 1, "a"}), ",1,a"},
      {Json::array(), ""},
      {Json::array({Json::array({1, 2}), 3}), "1,2,3"},
      {Json::object(), "[object Object]"},
      {1e21, "1e+21"},
      {0.000001, "0.000001"},
      {1.5e-7, "1.5e-7"},
      {-0.0, "0"},
      {100, "100"},
      {100.0, "100"},
      {-7.25, "-7.25"},
      {123456789.125, "123456789.125"},
      {1e20, "100000000000000000000"},
      {2e-7, "2e-7"},
      {1.25e30, "1.25e+30"},
      {-1.5e-10, "-1.5e-10"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854776000"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709552000"},
      {5e-324, "5e-324"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(js_to_string(value), want) << value.dump();
  EXPECT_EQ(js_number_to_string(std::nan("")), "NaN");
  EXPECT_EQ(js_number_to_string(kInf), "Infinity");
  EXPECT_EQ(js_number_to_string(-kInf), "-Infinity");
}

TEST(Iso8601, FormatsUtcMilliseconds) {
  // The leap rules are covered from both sides: 2000 has a 29 February, being divisible by 400,
  // and 2100 has none, so the day after its 28 February is 1 March.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {951782400000, "2000-02-29T00:00:00.000Z"},
      {951868799999, "2000-02-29T23:59:59.999Z"},
      {1709251199123, "2024-02-29T23:59:59.123Z"},
      {4107542400000, "2100-03-01T00:00:00.000Z"},
      {253402300799999, "9999-12-31T23:59:59.999Z"},
  };
  for (auto [ms, text] : cases) EXPECT_EQ(iso8601_utc_from_ms(ms), text) << ms;
  // Far beyond year 9999 the year simply grows more digits.
  std::string far = iso8601_utc_from_ms(std::numeric_limits<std::uint64_t>::max());
  // A four-digit year makes 24 characters; this one has nine digits, hence 29. The milliseconds
  // are the last three digits of 18446744073709551615.
  EXPECT_EQ(far.size(), 29u) << far;
  EXPECT_EQ(far.substr(far.size() - 5), ".615Z");
}

TEST(ScanDigits, MovesPastARun) {
  // Starting on the 1, the scan stops at index 4, the first character that is no digit. A call
  // that finds no digit returns false and leaves the cursor there; a cursor at the end of the text
  // also gives false.
  std::size_t cursor = 1;
  EXPECT_TRUE(scan_digits("a123b", cursor));
  EXPECT_EQ(cursor, 4u);
  EXPECT_FALSE(scan_digits("a123b", cursor));
  EXPECT_EQ(cursor, 4u);
  cursor = 5;
  EXPECT_FALSE(scan_digits("a123b", cursor));
}

TEST(SrJson, TextAndNumberOfAnyValue) {
  // Scalars give their text, while null, objects and arrays give empty text, unlike js_to_string,
  // which writes "null" and joins the elements.
  const std::pair<Json, std::string> texts[] = {
      {Json("x"), "x"}, {3, "3"}, {2.5, "2.5"}, {true, "true"}, {nullptr, ""}, {Json::object(), ""},
      {Json::array({1}), ""},
  };
  for (const auto& [v, want] : texts) EXPECT_EQ(sr_json_text(v), want) << v.dump();
  EXPECT_EQ(sr_json_text(nullptr), "");

  const double nan = std::nan("");
  // These differ from js_parse_number and js_to_number in several rows: "inf" is accepted, "0x10"
  // is refused, and null and an empty array are NaN instead of 0.
  const std::pair<Json, double> numbers[] = {
      {Json(" 12.5 "), 12.5}, {Json("abc"), nan}, {true, 1},       {Json("inf"), kInf},
      {Json("-Infinity"), -kInf}, {Json("NaN"), nan}, {Json("0x10"), nan}, {nullptr, nan},
      {Json::array(), nan},   {Json("1e999"), kInf},
  };
  for (const auto& [v, want] : numbers) expect_number(sr_json_f64(&v), want, v.dump());
}

}  // namespace
}  // namespace cv
