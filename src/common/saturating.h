// Clamped arithmetic: values that come from pages, settings and live messages
// can be anything, and a clock or a count must never wrap around.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace cv::sat {

inline constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
inline constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

inline std::uint64_t add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? kU64Max : r;
}

// a - b, or 0 when b is later than a.
inline std::uint64_t sub_floor0(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

inline std::int64_t add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? kI64Max : kI64Min;
}

inline std::int64_t sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b < 0 ? kI64Max : kI64Min;
}

inline std::int64_t mul(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  return (a < 0) != (b < 0) ? kI64Min : kI64Max;
}

// A non-negative i64 as u64; negatives become 0.
inline std::uint64_t to_u64(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

// A u64 (a time in ms) as i64, clamped at the top.
inline std::int64_t to_i64(std::uint64_t v) {
  return v > static_cast<std::uint64_t>(kI64Max) ? kI64Max : static_cast<std::int64_t>(v);
}

// A double taken as an integer: truncated toward zero, clamped, NaN as 0.
inline std::int64_t trunc_i64(double v) {
  if (std::isnan(v)) return 0;
  // 2^63 is exactly representable; anything at or above it saturates.
  if (v >= 9223372036854775808.0) return kI64Max;
  if (v <= -9223372036854775808.0) return kI64Min;
  return static_cast<std::int64_t>(v);
}

}  // namespace cv::sat
