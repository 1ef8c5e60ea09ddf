// Lower-casing of names from outside: full Unicode case mapping, bad bytes
// kept rather than failing.
#include <gtest/gtest.h>

#include "common/unicode_case.h"

namespace {

using cv::lower_unicode;

TEST(UnicodeCase, LowerCaseIsFullUnicode) {
  EXPECT_EQ(lower_unicode("Rose"), "rose");
  EXPECT_EQ(lower_unicode("\xc3\x89T\xc3\x89"), "\xc3\xa9t\xc3\xa9");  // ÉTÉ
  EXPECT_EQ(lower_unicode("\xe2\x84\xaa"), "k");                      // KELVIN SIGN
  EXPECT_EQ(lower_unicode("\xc4\xb0"), "i\xcc\x87");                  // İ: i + combining dot
  EXPECT_EQ(lower_unicode("\xce\x9f\xce\xa3"), "\xce\xbf\xcf\x82");   // final sigma
  EXPECT_EQ(lower_unicode("A\xffZ").size(), 3u);                      // bad byte kept, no failure
}

}  // namespace
