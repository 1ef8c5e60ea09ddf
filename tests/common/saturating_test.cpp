/*
 * Pins 64-bit integer arithmetic and conversions to the nearest limit when the true result does
 * not fit, for integer and double inputs alike.
 */
#include "common/saturating.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace cv::sat {
namespace {

TEST(Saturating, ClampsInsteadOfWrapping) {
  EXPECT_EQ(mul(kI64Max, 2), kI64Max);
  EXPECT_EQ(mul(kI64Max, -2), kI64Min);
  // The true product is 2^63, one past the maximum, so even a multiplication by -1 has to clamp.
  EXPECT_EQ(mul(kI64Min, -1), kI64Max);
  EXPECT_EQ(mul(-3, 4), -12);
  EXPECT_EQ(sub(kI64Min, 1), kI64Min);
  EXPECT_EQ(sub(1, kI64Min), kI64Max);
  EXPECT_EQ(sub(5, 7), -2);
  EXPECT_EQ(add(kI64Max, std::int64_t{1}), kI64Max);
  EXPECT_EQ(add(kI64Min, std::int64_t{-1}), kI64Min);
  EXPECT_EQ(add(kU64Max, std::uint64_t{5}), kU64Max);
  EXPECT_EQ(sub_floor0(3, 5), 0u);
  EXPECT_EQ(to_u64(-1), 0u);
  EXPECT_EQ(to_i64(~0ull), kI64Max);
}

TEST(Saturating, DoublesTruncateTowardZero) {
  const std::pair<double, std::int64_t> cases[] = {
      {1.9, 1},
      {-1.9, -1},
      {9223372036854775808.0, kI64Max},  // 2^63
      {-9223372036854775808.0, kI64Min},
      {1e300, kI64Max},
      {-1e300, kI64Min},
      {std::numeric_limits<double>::infinity(), kI64Max},
      {std::nan(""), 0},
  };
  // All cases share this line, so the streamed value tells which input failed.
  for (const auto& [v, expected] : cases) EXPECT_EQ(trunc_i64(v), expected) << v;
}

}  // namespace
}  // namespace cv::sat
