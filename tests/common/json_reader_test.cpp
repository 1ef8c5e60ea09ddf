#include "common/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "common/json_writer.h"

namespace cv::json {
namespace {

struct ErrorCase {
  std::string name;
  std::string input;
  std::string expected;  // the full error text, position included
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.input); }

class ReaderErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ReaderErrors, ReportsMessageAndPosition) {
  ReadError err;
  auto v = parse(GetParam().input, &err);
  ASSERT_FALSE(v.has_value()) << dump(*v);
  EXPECT_EQ(err.text(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReaderErrors,
    ::testing::Values(
        ErrorCase{"empty", "", "EOF while parsing a value at line 1 column 0"},
        ErrorCase{"only_spaces", "   ", "EOF while parsing a value at line 1 column 3"},
        ErrorCase{"list_unclosed", "[1,2", "EOF while parsing a list at line 1 column 4"},
        ErrorCase{"list_just_opened", "[", "EOF while parsing a list at line 1 column 1"},
        ErrorCase{"list_after_comma", "[1,", "EOF while parsing a value at line 1 column 3"},
        ErrorCase{"object_just_opened", "{", "EOF while parsing an object at line 1 column 1"},
        ErrorCase{"object_after_comma", "{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        ErrorCase{"object_after_key", "{\"a\"", "EOF while parsing an object at line 1 column 4"},
        ErrorCase{"object_after_value", "{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        ErrorCase{"key_unterminated", "{\"a", "EOF while parsing a string at line 1 column 3"},
        ErrorCase{"colon_missing", "{\"a\" 1}", "expected `:` at line 1 column 6"},
        ErrorCase{"list_comma_missing", "[1 2]", "expected `,` or `]` at line 1 column 4"},
        ErrorCase{"object_comma_missing", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        ErrorCase{"literal_cut_short", "tru", "EOF while parsing a value at line 1 column 3"},
        ErrorCase{"literal_misspelt", "trux", "expected ident at line 1 column 4"},
        ErrorCase{"literal_with_digit", "nul1", "expected ident at line 1 column 4"},
        ErrorCase{"bare_word", "x", "expected value at line 1 column 1"},
        ErrorCase{"list_trailing_comma", "[1,]", "trailing comma at line 1 column 4"},
        ErrorCase{"object_trailing_comma", "{\"a\":1,}", "trailing comma at line 1 column 8"},
        ErrorCase{"number_key", "{1:2}", "key must be a string at line 1 column 2"},
        ErrorCase{"number_key_after_comma", "{\"a\":1,2}", "key must be a string at line 1 column 8"},
        ErrorCase{"unknown_escape", "\"\\x\"", "invalid escape at line 1 column 3"},
        ErrorCase{"hex_escape_bad_digit", "\"\\u12g4\"", "invalid escape at line 1 column 6"},
        ErrorCase{"escape_trailing_surrogate_alone", "\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        ErrorCase{"escape_leading_surrogate_at_end", "\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
        ErrorCase{"escape_leading_surrogate_then_other_escape", "\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        ErrorCase{"escape_leading_surrogate_then_non_surrogate", "\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        ErrorCase{"control_character_in_string", "\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        ErrorCase{"invalid_utf8_byte", "\"\xff\"", "invalid unicode code point at line 1 column 2"},
        ErrorCase{"utf8_encoded_surrogate", "\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
        ErrorCase{"leading_zero", "01", "invalid number at line 1 column 2"},
        ErrorCase{"minus_alone", "-", "EOF while parsing a value at line 1 column 1"},
        ErrorCase{"minus_then_letter", "-a", "invalid number at line 1 column 2"},
        ErrorCase{"fraction_missing_at_end", "1.", "EOF while parsing a value at line 1 column 2"},
        ErrorCase{"fraction_missing_before_exponent", "1.e5", "invalid number at line 1 column 3"},
        ErrorCase{"exponent_missing_at_end", "1e", "EOF while parsing a value at line 1 column 2"},
        ErrorCase{"exponent_not_digits", "1e+x", "invalid number at line 1 column 4"},
        ErrorCase{"number_too_large", "1e400", "number out of range at line 1 column 5"},
        ErrorCase{"negative_number_too_large", "-1e400", "number out of range at line 1 column 6"},
        ErrorCase{"second_value", "{} {}", "trailing characters at line 1 column 4"},
        ErrorCase{"second_number", "1 2", "trailing characters at line 1 column 3"},
        ErrorCase{"position_counts_lines", "[\n1\n,]", "trailing comma at line 3 column 2"},
        ErrorCase{"plus_sign", "+1", "expected value at line 1 column 1"},
        ErrorCase{"nan", "NaN", "expected value at line 1 column 1"},
        ErrorCase{"single_quotes", "'a'", "expected value at line 1 column 1"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

TEST(Reader, DepthLimitAccepts127AndRefuses128) {
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse(ok).has_value());
  std::string deep = std::string(128, '[') + std::string(128, ']');
  ReadError err;
  EXPECT_FALSE(parse(deep, &err).has_value());
  EXPECT_EQ(err.text(), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  objects += "1" + std::string(128, '}');
  EXPECT_FALSE(parse(objects, &err).has_value());
  EXPECT_EQ(err.message, "recursion limit exceeded");
}

TEST(Reader, NumbersKeepTheirKind) {
  auto v = parse("[0,5,18446744073709551615,18446744073709551616,-1,-9223372036854775808,"
                 "-9223372036854775809,-0,1.5,1e2,2.5e-3,1e-400]");
  ASSERT_TRUE(v.has_value());
  const Json& a = *v;
  EXPECT_TRUE(a[0].is_number_unsigned());
  EXPECT_EQ(a[1].get<std::uint64_t>(), 5u);
  EXPECT_EQ(a[2].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_TRUE(a[3].is_number_float());
  EXPECT_EQ(a[3].get<double>(), 18446744073709551616.0);
  EXPECT_TRUE(a[4].is_number_integer() && !a[4].is_number_unsigned());
  EXPECT_EQ(a[5].get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE(a[6].is_number_float());
  // "-0" is the float -0.0, as the writer gives it back.
  EXPECT_TRUE(a[7].is_number_float());
  EXPECT_TRUE(std::signbit(a[7].get<double>()));
  EXPECT_EQ(a[8].get<double>(), 1.5);
  EXPECT_TRUE(a[9].is_number_float());
  EXPECT_EQ(a[10].get<double>(), 2.5e-3);
  EXPECT_EQ(a[11].get<double>(), 0.0);
  EXPECT_EQ(dump(a), "[0,5,18446744073709551615,1.8446744073709552e19,-1,-9223372036854775808,"
                     "-9.223372036854776e18,-0.0,1.5,100.0,0.0025,0.0]");
}

TEST(Reader, SubnormalsReadExactly) {
  auto v = parse("[5e-324,2.2250738585072014e-308]");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ((*v)[0].get<double>(), 5e-324);
  EXPECT_EQ((*v)[1].get<double>(), 2.2250738585072014e-308);
}

// A number with a fraction and no exponent, at most 19 digits in all, up to
// 2^53 without its point and with at most 22 digits after it, is divided
// out at once; the others go the full conversion. Either way each reads as
// the double nearest to it.
TEST(Reader, DoublesReadAsTheNearestDouble) {
  struct Case {
    const char* text;
    double value;
  };
  const Case cases[] = {
      {"0.1", 0.1},
      {"0.3", 0.3},
      {"-0.0", -0.0},
      {"0.0", 0.0},
      {"1702487361.234", 1702487361.234},
      {"1.7976931348623157", 1.7976931348623157},
      {"9.007199254740992", 9.007199254740992},    // 2^53 digits: divided
      {"9.007199254740993", 9.007199254740993},    // one more: converted
      {"900719925474099.3", 900719925474099.3},
      {"4503599627370497.5", 4503599627370497.5},  // 17 digits past 2^53
      {"123456789012345678.9", 123456789012345678.9},
      {"1234567890.123456789", 1234567890.123456789},
      {"0.0000000000000000000001", 1e-22},         // 22 digits after the point
      {"0.00000000000000000000001", 1e-23},        // 23
      {"0.1000000000000000055511151231257827", 0.1000000000000000055511151231257827},
      {"-12345.6789e0", -12345.6789},
      {"2.5e-3", 2.5e-3},
  };
  for (const Case& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    ASSERT_TRUE(v->is_number_float()) << c.text;
    const double read = v->get<double>();
    EXPECT_EQ(read, c.value) << c.text;
    EXPECT_EQ(std::signbit(read), std::signbit(c.value)) << c.text;
  }
}

TEST(Reader, StringsResolveEscapes) {
  auto v = parse(R"(["\"\\\/\b\f\n\r\t", "\u00e9\u20AC", "\ud83d\ude00", "é😀"])");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ((*v)[0].get<std::string>(), "\"\\/\b\f\n\r\t");
  EXPECT_EQ((*v)[1].get<std::string>(), "\xc3\xa9\xe2\x82\xac");
  EXPECT_EQ((*v)[2].get<std::string>(), "\xf0\x9f\x98\x80");
  EXPECT_EQ((*v)[3].get<std::string>(), "\xc3\xa9\xf0\x9f\x98\x80");
}

// Strings are copied eight bytes at a time up to the first byte that needs a
// look, and an escaped one is unescaped into room sized by where its closing
// quote falls: each case is read with 0 to 17 plain bytes before it, so
// every escape, bad byte and closing quote lands at every place of an
// eight-byte window and at the end of the text.
TEST(Reader, StringsReadAlikeWhereverTheirEscapesFall) {
  struct Case {
    std::string body;      // between the quotes, after the padding
    std::string value;     // what it reads as, after the padding
  };
  const Case cases[] = {
      {R"(\n)", "\n"},
      {R"(\"\\\/\b\f\n\r\t)", "\"\\/\b\f\n\r\t"},
      {R"(abc\"def)", "abc\"def"},
      {R"(\\)", "\\"},
      {R"(\\\\\\\\\\\\\\\\\\\\)", std::string(10, '\\')},
      {R"(\"\"\"\"\"\"\"\"\"\")", std::string(10, '"')},
      {R"(\\\")", "\\\""},
      {R"(\u00e9x\u20ACy)", "\xc3\xa9x\xe2\x82\xacy"},
      {R"(\ud83d\ude00\ud83d\ude00)", "\xf0\x9f\x98\x80\xf0\x9f\x98\x80"},
      {R"(\u0000)", std::string(1, '\0')},
      {"\xc3\xa9\\n\xf0\x9f\x98\x80", "\xc3\xa9\n\xf0\x9f\x98\x80"},
      {"\x7f\\t\x7f", "\x7f\t\x7f"},
      {R"({\"method\":\"x\",\"payload\":{\"a\":[1,\"b\\\"c\"]}})", R"({"method":"x","payload":{"a":[1,"b\"c"]}})"},
      // UTF-8 without escapes is taken from the text as it stands.
      {"\xc3\xa9", "\xc3\xa9"},
      {"x\xf0\x9f\x98\x80\xe2\x82\xac\xc3\xa9y", "x\xf0\x9f\x98\x80\xe2\x82\xac\xc3\xa9y"},
      {"\xf0\x9f\x8c\xb9\xf0\x9f\x8c\xb9\xf0\x9f\x8c\xb9\xf0\x9f\x8c\xb9\xf0\x9f\x8c\xb9",
       "\xf0\x9f\x8c\xb9\xf0\x9f\x8c\xb9\xf0\x9f\x8c\xb9\xf0\x9f\x8c\xb9\xf0\x9f\x8c\xb9"},
      {"\xc3\xa9\xc3\xa9\\\"", "\xc3\xa9\xc3\xa9\""},
  };
  for (std::size_t pad = 0; pad <= 17; ++pad) {
    const std::string before(pad, 'p');
    for (const Case& c : cases) {
      for (const std::string& after : {std::string(), std::string("tail-of-nine")}) {
        const std::string text = "[\"" + before + c.body + after + "\",1]";
        ReadError err;
        auto v = parse(text, &err);
        ASSERT_TRUE(v.has_value()) << text << ": " << err.text();
        EXPECT_EQ((*v)[0].get<std::string>(), before + c.value + after) << text;
      }
    }
  }
}

// A string with escapes is unescaped into room that grows as the string
// goes on: strings far longer than its first size read whole, whether their
// first escape comes early or late, and a fault far into one is reported
// where it is.
TEST(Reader, LongStringsWithEscapesReadWhole) {
  for (std::size_t plain_first : {std::size_t{0}, std::size_t{300}, std::size_t{5000}}) {
    for (std::size_t pieces : {1, 40, 700}) {
      std::string body(plain_first, 'p');
      std::string value = body;
      for (std::size_t i = 0; i < pieces; ++i) {
        body += R"(\"x\u00e9\ud83d\ude00)" + std::string(i % 37, 'q');
        value += "\"x\xc3\xa9\xf0\x9f\x98\x80" + std::string(i % 37, 'q');
      }
      ReadError err;
      auto v = parse("[\"" + body + "\",\"after\\n\"]", &err);
      ASSERT_TRUE(v.has_value()) << err.text();
      EXPECT_EQ((*v)[0].get<std::string>(), value) << plain_first << " " << pieces;
      EXPECT_EQ((*v)[1].get<std::string>(), "after\n");

      auto bad = parse("\"" + body + "\\q\"", &err);
      EXPECT_FALSE(bad.has_value());
      EXPECT_EQ(err.text(), "invalid escape at line 1 column " + std::to_string(body.size() + 3));
    }
  }
}

TEST(Reader, StringErrorsReportTheSameWhereverTheyFall) {
  struct Case {
    std::string body;      // after the opening quote and the padding
    std::string message;
    std::size_t column;    // counted from the first byte after the padding
  };
  const Case cases[] = {
      {"\\", "EOF while parsing a string", 1},
      {"ab\\", "EOF while parsing a string", 3},
      {"\\n", "EOF while parsing a string", 2},
      {"\\u12", "EOF while parsing a string", 4},
      {"\\u12\"", "invalid escape", 5},
      {"\\ud83d", "EOF while parsing a string", 6},
      {"\\ud83d\\", "EOF while parsing a string", 7},
      {"\\ud83d\"", "unexpected end of hex escape", 7},
      {"\\ud83d\\u", "EOF while parsing a string", 8},
      {"\\ud83d\\ude0", "EOF while parsing a string", 11},
      {"\\ud83d\\u0041\"", "lone leading surrogate in hex escape", 12},
      {"\\ude00\"", "lone leading surrogate in hex escape", 6},
      {"\\q\"", "invalid escape", 2},
      {"\\\\\\\"", "EOF while parsing a string", 4},
      {"\\n\xff\"", "invalid unicode code point", 3},
      {"\\\"\xc3\"", "invalid unicode code point", 3},
      {"\\u00e9\xed\xa0\x80\"", "invalid unicode code point", 7},
      {"\\t\x1f\"", "control character (\\u0000-\\u001F) found while parsing a string", 3},
      {"abcdefgh\t\"", "control character (\\u0000-\\u001F) found while parsing a string", 9},
      {"\x01\"", "control character (\\u0000-\\u001F) found while parsing a string", 1},
      {"\\/\xf0\x9f\x98\"", "invalid unicode code point", 3},
      {"\xc3\xa9\x01\"", "control character (\\u0000-\\u001F) found while parsing a string", 3},
      {"\xc3\xa9\xff\"", "invalid unicode code point", 3},
      {"\xc3\xa9\xc3", "invalid unicode code point", 3},
      {"\xc3\xa9", "EOF while parsing a string", 2},
      {"\xe2\x82\xac\xed\xa0\x80\"", "invalid unicode code point", 4},
      {"abcdefghijklmnopq\x1f\"", "control character (\\u0000-\\u001F) found while parsing a string", 18},
  };
  for (std::size_t pad = 0; pad <= 17; ++pad) {
    for (const Case& c : cases) {
      const std::string text = "\"" + std::string(pad, 'p') + c.body;
      ReadError err;
      auto v = parse(text, &err);
      ASSERT_FALSE(v.has_value()) << ::testing::PrintToString(text);
      EXPECT_EQ(err.text(), c.message + " at line 1 column " + std::to_string(1 + pad + c.column))
          << ::testing::PrintToString(text);
    }
  }
}

// A caller may read a string onto text it already holds; a failed read
// leaves what was read up to the fault.
TEST(Reader, ReadStringAppendsAndStopsAfterTheQuote) {
  const std::pair<std::string, std::string> read[] = {
      {R"("plain" ,)", "keep:plain"},
      {R"("esc\"aped\u00e9" ,)", "keep:esc\"aped\xc3\xa9"},
  };
  for (const auto& [text, expected] : read) {
    Reader reader(text);
    std::string out = "keep:";
    ASSERT_EQ(reader.peek(), '"');
    ASSERT_TRUE(reader.read_string(out)) << text;
    EXPECT_EQ(out, expected);
    EXPECT_EQ(reader.position(), text.find(' '));
    EXPECT_EQ(reader.peek(), ',');
  }
  Reader reader("\"ab\\ncd\\x\"");
  std::string out = "keep:";
  reader.peek();
  EXPECT_FALSE(reader.read_string(out));
  EXPECT_EQ(out, "keep:ab\ncd");
  EXPECT_EQ(reader.error().text(), "invalid escape at line 1 column 9");
}

TEST(Reader, DuplicateKeysCollapseInPlaceOrStayWhenAsked) {
  const std::string text = R"({"a":1,"b":2,"a":3,"c":{"x":1,"x":2}})";
  auto collapsed = parse(text);
  ASSERT_TRUE(collapsed.has_value());
  EXPECT_EQ(dump(*collapsed), R"({"a":3,"b":2,"c":{"x":2}})");

  Reader reader(text, Duplicates::Keep);
  Json raw;
  ASSERT_TRUE(reader.read_document(raw));
  EXPECT_EQ(raw.size(), 4u);
  EXPECT_EQ(dump(raw), R"({"a":1,"b":2,"a":3,"c":{"x":1,"x":2}})");
  collapse_duplicates(raw);
  EXPECT_EQ(dump(raw), R"({"a":3,"b":2,"c":{"x":2}})");
}

// A key is looked up by its text where it has no escapes and by what it
// unescapes to otherwise: the two find each other.
TEST(Reader, DuplicateKeysMatchWithOrWithoutEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"ab":1,"a\u0062":2})", R"({"ab":2})"},
      {R"({"a\u0062":1,"ab":2})", R"({"ab":2})"},
      {R"({"caf\u00e9":1,"x":0,"café":2})", R"({"café":2,"x":0})"},
      {R"({"profilePictureUrl":1,"profilePictureUr\u006c":2})", R"({"profilePictureUrl":2})"},
      {R"({"a\"b":1,"a\u0022b":2,"a":3})", R"({"a\"b":2,"a":3})"},
      {R"({"":1,"\u0000":2,"":3})", R"({"":3,"\u0000":2})"},
  };
  for (const auto& [text, expected] : cases) {
    auto v = parse(text);
    ASSERT_TRUE(v.has_value()) << text;
    EXPECT_EQ(dump(*v), expected) << text;
  }
}

// Small objects and large ones look for repeated keys in different ways, and
// a large object's first members another way than its later ones: each way
// must find a repeat of the first or the last key, right after it or at the
// end, keep the later value in the first place, and leave a clean object
// alone, whether it collapses repeats as it reads or after.
TEST(Reader, DuplicateKeysCollapseInObjectsOfEverySize) {
  auto member = [](int i, const std::string& value) { return "\"k" + std::to_string(i) + "\":" + value; };
  auto inner = [](int i) { return "{\"v\":[" + std::to_string(i) + "]}"; };
  auto both_ways = [](const std::string& text) {
    std::pair<std::string, std::string> dumps;
    auto read = parse(text);
    if (read) dumps.first = dump(*read);
    Reader reader(text, Duplicates::Keep);
    Json raw;
    if (reader.read_document(raw)) {
      collapse_duplicates(raw);
      dumps.second = dump(raw);
    }
    return dumps;
  };
  for (int size : {2, 16, 17, 31, 32, 33, 40, 100}) {
    std::vector<std::string> members;
    for (int i = 0; i < size; ++i) members.push_back(member(i, inner(i)));
    auto object = [](const std::vector<std::string>& list) {
      std::string text = "{";
      for (std::size_t i = 0; i < list.size(); ++i) text += (i ? "," : "") + list[i];
      return text + "}";
    };
    const std::string clean = object(members);
    EXPECT_EQ(both_ways(clean), std::make_pair(clean, clean)) << size;

    for (int repeated : {0, size - 1}) {
      std::vector<std::string> expected = members;
      expected[repeated] = member(repeated, "8");
      for (int at : {repeated + 1, size}) {
        std::vector<std::string> with_repeats = members;
        with_repeats.insert(with_repeats.begin() + at, member(repeated, "7"));
        with_repeats.push_back(member(repeated, "8"));
        EXPECT_EQ(both_ways(object(with_repeats)), std::make_pair(object(expected), object(expected)))
            << size << " " << repeated << " " << at;
      }
    }
  }
}

TEST(Reader, WhiteSpaceIsOnlyTheFourJsonCharacters) {
  EXPECT_TRUE(parse(" \t\r\n{ \"a\" : [ 1 , 2 ] }\n").has_value());
  EXPECT_FALSE(parse("\f{}").has_value());
  EXPECT_FALSE(parse("{}\v").has_value());
  EXPECT_FALSE(parse("\xc2\xa0{}").has_value());
}

// The CPU time this thread spent on `work`, the least of three runs, so a
// run that shared its core with other work does not count.
double least_cpu_seconds(const std::function<void()>& work) {
  double least = 0;
  for (int run = 0; run < 3; ++run) {
    timespec start{}, end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    work();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    const double seconds = static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) * 1e-9;
    if (run == 0 || seconds < least) least = seconds;
  }
  return least;
}

// An object's keys are checked for repeats. Checked against every earlier
// key, a large object costs the square of its size: keys of one length make
// each of those checks compare bytes, so a few thousand of them show it. Each
// way of reading the object is held against reading the same keys as an
// array of strings, which reads every byte once: a check that grows with the
// object stays within a small multiple of that, a pairwise one costs fifty
// times it here, more in an optimised build.
TEST(Reader, LargeObjectsCostAboutWhatReadingTheirKeysCosts) {
  constexpr int kKeys = 8000;
  std::string object = "{";
  std::string array = "[";
  for (int i = 0; i < kKeys; ++i) {
    const std::string key = "\"key" + std::to_string(10000 + i) + "\"";
    object += (i ? "," : "") + key + ":0";
    array += (i ? "," : "") + key;
  }
  object += "}";
  array += "]";

  const double strings = least_cpu_seconds([&] { ASSERT_TRUE(parse(array).has_value()); });
  const std::pair<const char*, std::function<void()>> reads[] = {
      {"collapsed while read", [&] { ASSERT_EQ(parse(object)->size(), static_cast<std::size_t>(kKeys)); }},
      {"kept, then collapsed",
       [&] {
         Reader reader(object, Duplicates::Keep);
         Json raw;
         ASSERT_TRUE(reader.read_document(raw));
         collapse_duplicates(raw);
         ASSERT_EQ(raw.size(), static_cast<std::size_t>(kKeys));
       }},
  };
  for (const auto& [name, read] : reads) {
    const double seconds = least_cpu_seconds(read);
    EXPECT_LT(seconds, 10 * strings) << name << ": " << seconds << " s against " << strings << " s for the strings";
  }
}

}  // namespace
}  // namespace cv::json

namespace cv::json {
namespace {

// Readers share their scratch space with the thread's next reader: one
// started inside another (a typed reader parsing a member's text) must not
// disturb the outer one's half-read containers.
class ParsingVisitor final : public TopVisitor {
 public:
  bool on_key(Reader&, const std::string&) override { return true; }
  bool on_member(Reader&, std::string key, Json value) override {
    if (value.is_string()) {
      auto inner = parse(value.get<std::string>());
      if (!inner) return false;
      value = std::move(*inner);
    }
    seen[key] = std::move(value);
    return true;
  }
  bool on_element(Reader&, Json) override { return false; }
  bool on_end(Reader&) override { return true; }
  Json seen = Json::object();
};

TEST(Reader, ReadersInsideReadersKeepTheirOwnContainers) {
  const std::string text = R"({"a":{"x":[1,{"y":2}]},"b":"{\"p\":[3,{\"q\":4}],\"r\":5}","c":[{"z":6},7]})";
  Reader reader(text);
  ParsingVisitor visitor;
  Json scalar;
  bool is_container = false;
  ASSERT_TRUE(reader.read_top(visitor, scalar, is_container));
  EXPECT_EQ(dump(visitor.seen), R"({"a":{"x":[1,{"y":2}]},"b":{"p":[3,{"q":4}],"r":5},"c":[{"z":6},7]})");
  // The scratch space handed back is clean for the next document.
  EXPECT_EQ(dump(*parse(R"({"k":[{"m":1},[2]],"n":{}})")), R"({"k":[{"m":1},[2]],"n":{}})");
}

TEST(Reader, ReleaseFreesTreesOfAnyDepth) {
  Json tree = *parse(R"({"a":[1,{"b":[[],{}]}],"c":"text","d":{"e":null}})");
  release(tree);
  EXPECT_TRUE(tree.is_null());

  // Far deeper than anything read: the levels past the limit go through the
  // destructor instead of the recursion.
  Json deep = Json::array();
  Json* at = &deep;
  for (int i = 0; i < 100000; ++i) {
    at->push_back(Json::array());
    at = &at->back();
  }
  release(deep);
  EXPECT_TRUE(deep.is_null());
}

}  // namespace
}  // namespace cv::json
