// How outside texts become atlas names: display tokens, path keys, markers
// and creators, with lengths counted in UTF-16 units.
#include <gtest/gtest.h>

#include "atlas/names.h"
#include "atlas_fixture.h"

namespace cv::atlas::test {
namespace {

struct TokenCase {
  const char* value;  // JSON
  const char* token;
};

TEST(AtlasNames, DisplayTokenOfOneValue) {
  const std::string long_digits(70, '7');
  const std::string long_text = std::string(600, 'a');
  const TokenCase cases[] = {
      {"true", "true"},
      {"false", "false"},
      {"3", "3"},
      {"-12", "-12"},
      {"3.0", "3"},           // as a script writes it: no decimal point
      {"0.5", "0.5"},
      {"1e21", "1e_21"},      // "1e+21", the "+" folded
      {"-1.5e-7", "-1.5e-7"},
      {"18446744073709551615", "18446744073709551615"},
      {R"("x9y")", "x#y"},
      {R"("pm_mt_123")", "pm_mt_#"},
      {R"("-0042")", "-0042"},  // an integer text stays as it is
      {R"("a b/c")", "a_b_c"},
      {R"("\u00e9t\u00e9")", "_t_"},
      {R"("\ud83d\ude00x")", "__x"},  // one character, two units
      {R"({"k":1})", ""},
      {"[1]", ""},
  };
  for (const auto& c : cases) {
    Json v = parse(c.value);
    EXPECT_EQ(atlas_display_token({&v}), c.token) << c.value;
  }
  // The caps differ by kind: a text of 70 digits keeps 64 of them, while 600 letters keep 63.
  Json digits = long_digits;
  EXPECT_EQ(atlas_display_token({&digits}), long_digits.substr(0, 64));
  Json text = long_text;
  EXPECT_EQ(atlas_display_token({&text}), std::string(63, 'a'));
  // Digits past the 512th unit read are not looked at.
  Json late = std::string(512, '-') + "5";
  EXPECT_EQ(atlas_display_token({&late}), std::string(63, '-'));
}

TEST(AtlasNames, DisplayTokenTakesTheFirstQualifyingCandidate) {
  // Candidates are tried in order. A null pointer, a JSON null and an empty text are passed over,
  // but the number 0 counts as a value: it gives "0", and "later" is not used.
  Json null_value = nullptr, empty = "", zero = 0, obj = Json::object(), key = "later";
  EXPECT_EQ(atlas_display_token({nullptr, &null_value, &empty, &zero, &key}), "0");
  EXPECT_EQ(atlas_display_token({&obj, &key}), "");  // an object qualifies and gives nothing
  EXPECT_EQ(atlas_display_token({nullptr, &null_value}), "");
}

TEST(AtlasNames, PathKeys) {
  // Digits alone become "#" even when there are three, hex digits at 16; the X, which is not hex,
  // keeps its key. A leading emoji folds to two underscores, one for each unit. After 47 letters
  // it would fill units 48 and 49, so the cut at 48 falls inside it and it is left out whole.
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},
      {"123", "#"},
      {"0123456789abcdef", "#"},        // 16 hex digits
      {"0123456789abcde", "0123456789abcde"},  // 15: a name
      {"deadbeefdeadbeefX", "deadbeefdeadbeefX"},
      {"user_id", "user_id"},
      {"a$b-c:d", "a$b-c:d"},
      {"a.b c", "a_b_c"},
      {std::string(48, 'k'), std::string(48, 'k')},
      {std::string(49, 'k'), std::string(48, 'k')},
      {"\xF0\x9F\x98\x80" "a", "__a"},
      {std::string(47, 'k') + "\xF0\x9F\x98\x80", std::string(47, 'k')},  // the pair is not split
  };
  for (const auto& [key, text] : cases) {
    std::string scratch;
    EXPECT_EQ(atlas_key_text(key, scratch), text) << key;
  }
}

TEST(AtlasNames, NameTests) {
  EXPECT_TRUE(is_frame_type_name("WebcastChatMessage"));
  EXPECT_TRUE(is_frame_type_name("!conn/attach"));
  EXPECT_FALSE(is_frame_type_name("Webcast#Chat"));
  EXPECT_FALSE(is_frame_type_name("9abc"));
  EXPECT_FALSE(is_frame_type_name(std::string(82, 'a')));
  // The "#" that a frame type name may not hold is accepted here.
  EXPECT_TRUE(is_valid_atlas_type_name("WebcastChatMessage#chat.line:x"));
  EXPECT_FALSE(is_valid_atlas_type_name(std::string(202, 'a')));
  EXPECT_TRUE(is_creator_name("Ünïcode name"));
  EXPECT_FALSE(is_creator_name("bad\tname"));
  EXPECT_FALSE(is_creator_name("bad\x7Fname"));
  EXPECT_TRUE(is_creator_name(std::string(100, 'c')));
  EXPECT_FALSE(is_creator_name(std::string(101, 'c')));
  std::string emoji;
  // Each emoji is four bytes in UTF-8 and two UTF-16 units: 50 of them are 200 bytes but exactly
  // 100 units, so a limit counted in bytes would refuse this name.
  for (int i = 0; i < 50; ++i) emoji += "\xF0\x9F\x98\x80";
  EXPECT_TRUE(is_creator_name(emoji));  // 100 units
  EXPECT_FALSE(is_creator_name(emoji + "x"));
  EXPECT_TRUE(is_path_text("common.displayText/o.key/s"));
  EXPECT_FALSE(is_path_text("a b"));
  EXPECT_FALSE(is_path_text(std::string(241, 'a')));
}

TEST(AtlasNames, MarkersAndCreators) {
  EXPECT_EQ(sanitize_marker_name("attach"), "attach");
  EXPECT_EQ(sanitize_marker_name(""), "_");
  EXPECT_EQ(sanitize_marker_name("a b/c"), "a_b_c");
  EXPECT_EQ(sanitize_marker_name(std::string(45, 'm')), std::string(40, 'm'));
  // Blanks go both before and after the leading @ signs, as "@ spaced" shows. When nothing is
  // left, or a control character is inside, the result is "_unknown", not a folded text as for
  // markers.
  EXPECT_EQ(creator_from_user_name("  @@streamer "), "streamer");
  EXPECT_EQ(creator_from_user_name("@ spaced"), "spaced");
  EXPECT_EQ(creator_from_user_name("@@"), "_unknown");
  EXPECT_EQ(creator_from_user_name("bad\nname"), "_unknown");
}

}  // namespace
}  // namespace cv::atlas::test
