/*
 * Checks single hex digit values and the lower-case writing of bytes.
 */
#include "common/hex.h"

#include <gtest/gtest.h>

#include <string>

namespace cv::hex {
namespace {

TEST(Hex, DigitValues) {
  // The refused characters include the direct neighbours of the valid ranges, such as '/' and ':'
  // around the decimal digits, to catch off-by-one bounds.
  const std::pair<char, int> cases[] = {
      {'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
      {'g', -1}, {'G', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {' ', -1}, {'\xc3', -1},
  };
  for (const auto& [c, value] : cases) EXPECT_EQ(digit_value(c), value) << c;
}

TEST(Hex, WritesLowerCaseHighNibbleFirst) {
  std::string out;
  append_byte(0x0a, out);
  append_byte(0xf0, out);
  EXPECT_EQ(out, "0af0");
  EXPECT_EQ(lower(std::string("\x00\x7f\x80\xff", 4)), "007f80ff");
  EXPECT_EQ(lower(""), "");
}

}  // namespace
}  // namespace cv::hex
