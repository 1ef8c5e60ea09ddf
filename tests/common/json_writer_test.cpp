/*
 * Checks the writer's text byte for byte against tables of input and expected output. Numbers go
 * through format_double, lone strings through write_string and whole documents through dump. Where
 * a round trip matters, the text is fed back to parse, so that writer and reader have to agree on
 * it. The tests share no state and can run in any order.
 */
#include "common/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/json_reader.h"

namespace cv::json {
namespace {

TEST(Writer, DoublesUseShortestRoundTripLayout) {
  // The rows mark where the layout switches: 1e15 is still written out in full and 1e16 takes an
  // exponent, as 0.00001 stays plain and 1e-6 does not. The literal 9007199254740993.0 is 2^53 +
  // 1, which no double can hold, so it is already 9007199254740992 before it reaches the writer.
  const std::pair<double, const char*> cases[] = {
      {5.0, "5.0"},         {0.25, "0.25"},          {1e21, "1e21"},
      {1e-7, "1e-7"},       {-0.0, "-0.0"},          {0.0, "0.0"},
      {1e15, "1000000000000000.0"},                  {1e16, "1e16"},
      {123.456, "123.456"}, {0.0001, "0.0001"},      {0.00001, "0.00001"},
      {1e-6, "1e-6"},       {1.5e300, "1.5e300"},    {-2.5e-10, "-2.5e-10"},
      {0.1 + 0.2, "0.30000000000000004"},            {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {9007199254740993.0, "9007199254740992.0"},    {12345678.9, "12345678.9"},
  };
  for (auto [v, text] : cases) {
    // This check alone sees the sign of zero: the comparison after parsing treats -0.0 and 0.0 as
    // equal.
    EXPECT_EQ(format_double(v), text) << v;
    auto back = parse(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(back->get<double>(), v) << text;
  }
}

TEST(Writer, NonFiniteNumbersBecomeNull) {
  // JSON has no token for these three values, so they have to become null for the output to stay
  // valid JSON.
  Json v = Json::array({std::nan(""), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()});
  EXPECT_EQ(dump(v), "[null,null,null]");
}

TEST(Writer, EscapesExactlyTheFixedSet) {
  std::string all;
  // Built in a loop because the set starts with a zero byte, which would end a string made from a
  // plain literal.
  for (int c = 0; c < 0x20; ++c) all.push_back(static_cast<char>(c));
  // Of these, the quote and the backslash are escaped; the slash, 0x7f and the two bytes of é must
  // pass through unchanged.
  all += "\"\\/\x7f\xc3\xa9";
  EXPECT_EQ(dump(Json(all)),
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r"
            "\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018"
            "\\u0019\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f\\\"\\\\/\x7f\xc3\xa9\"");
}

TEST(Writer, InvalidUtf8BecomesReplacementCharacters) {
  // The bytes ef bf bd are U+FFFD. In these rows each bad byte gives one of them, so the
  // surrogate's three bytes give three and the overlong pair gives two. Literals such as "a\xff"
  // "b" are split because a hex escape would otherwise take the b as another digit.
  const std::pair<std::string, std::string> cases[] = {
      {"a\xff" "b", "\"a\xef\xbf\xbd" "b\""},
      {"\xc3", "\"\xef\xbf\xbd\""},                      // cut short
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // surrogate
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},      // overlong
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},      // fine as it is
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(dump(Json(in)), out);
}

// Plain runs are copied a block at a time and a string that needs any
// escape is written into room counted beforehand: each piece is written
// with 0 to 17 plain bytes before it and with and without text after it, so
// it falls at every place of a sixteen-byte block and at the very end.
TEST(Writer, StringsWriteAlikeWhereverTheirEscapesFall) {
  // The pieces mix growth and no growth: nine 0x01 bytes become 54 characters, while the euro sign
  // keeps its three bytes. Cut-short sequences must stay invalid when text follows, which holds
  // because the tail begins with a plain letter.
  const std::pair<std::string, std::string> cases[] = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\n", "\\n"},
      {std::string(1, '\0'), "\\u0000"},
      {"\x1f", "\\u001f"},
      {"\x7f/", "\x7f/"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"\xe2\x82\xac", "\xe2\x82\xac"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xc3\xa9", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xc3\xa9"},
      {"\xff", "\xef\xbf\xbd"},
      {"\xc3", "\xef\xbf\xbd"},
      {"\xf0\x9f\x98", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\\\"\\\"\\\"\\\"\\\"", "\\\\\\\"\\\\\\\"\\\\\\\"\\\\\\\"\\\\\\\""},
      {std::string(9, '\x01'), [] {
         std::string all;
         for (int i = 0; i < 9; ++i) all += "\\u0001";
         return all;
       }()},
      {"{\"a\":\"b\\\"c\"}\n", "{\\\"a\\\":\\\"b\\\\\\\"c\\\"}\\n"},
  };
  for (std::size_t pad = 0; pad <= 17; ++pad) {
    const std::string before(pad, 'p');
    for (const auto& [piece, written] : cases) {
      for (const std::string& after : {std::string(), std::string("tail-of-nine")}) {
        const std::string text = before + piece + after;
        const std::string quoted = "\"" + before + written + after + "\"";
        // The leading bracket shows that write_string appends to the buffer and leaves what was
        // there in place.
        std::string out = "[";
        write_string(text, out);
        EXPECT_EQ(out, "[" + quoted) << ::testing::PrintToString(piece) << " " << pad;
        // Inside a document, as a value and as a key.
        Json doc = Json::object();
        doc[text] = text;
        EXPECT_EQ(dump(doc), "{" + quoted + ":" + quoted + "}") << ::testing::PrintToString(piece) << " " << pad;
      }
    }
  }
}

// A JSON text carried inside a string, as the browser hands over frames,
// comes back byte for byte.
TEST(Writer, TextInsideAStringReadsBackUnchanged) {
  // In a raw literal the backslashes are real characters, so the frame already holds escapes. Its
  // two characters \" become four, \\\", once written as a string.
  const std::string frame =
      R"({"method":"WebcastChatMessage","payload":{"content":"say \"hi\" \\ bye\n","nickname":"é 😀",)"
      R"("ids":[1,2.5,null],"url":"https://example.test/a?b=c&d=e"}})";
  std::string once;
  write_string(frame, once);
  auto back = parse(once);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->get<std::string>(), frame);
  // A second layer escapes the first one's quotes and backslashes again; reading it once must give
  // back the first layer, not the frame.
  std::string twice;
  write_string(once, twice);
  EXPECT_EQ(parse(twice)->get<std::string>(), once);
}

TEST(Writer, CompactWithKeysInStoredOrder) {
  Json v = Json::object();
  v["z"] = 1;
  v["a"] = Json::array({true, false, nullptr, -3, std::uint64_t{18446744073709551615ull}});
  v["m"] = Json::object();
  // Assigning to an existing key keeps its place, so z still comes first in the output.
  v["z"] = "again";  // replaced in place
  EXPECT_EQ(dump(v), R"({"z":"again","a":[true,false,null,-3,18446744073709551615],"m":{}})");
}

TEST(Writer, ReadThenWriteIsStable) {
  const char* texts[] = {
      R"({"type":"tiktok_event","data":{"n":[1,-2,3.5,1e100],"s":"\n\u0001é"}})",
      R"([[],{},"",0,-0.0,true,null])",
  };
  // The first dump may differ from the source text, so the comparison is between the first and
  // second dump.
  for (const char* t : texts) {
    auto v = parse(t);
    ASSERT_TRUE(v.has_value());
    std::string once = dump(*v);
    EXPECT_EQ(dump(*parse(once)), once);
  }
}

}  // namespace
}  // namespace cv::json
