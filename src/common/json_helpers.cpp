/*
 * Reads JSON values without failing on a wrong type: a mismatch yields the fallback, false or
 * nothing. Numbers outside the signed 64-bit range are clamped, floats by way of saturating_i64.
 */
#include "common/json_helpers.h"

#include <cmath>
#include <limits>

namespace cv {

std::int64_t saturating_i64(double v) {
  // NaN fails both range comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(v)) return 0;
  // 2^63 is exactly representable; anything at or above it saturates.
  if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::int64_t json_int_or(const Json& object, std::string_view key, std::int64_t fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  const Json& v = *it;
  // Tested before is_number_integer, which is true of unsigned values too and would let 2^63
  // through unclamped.
  if (v.is_number_unsigned()) {
    // Past the signed range is a number still: it saturates like a float.
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) return saturating_i64(v.get<double>());
  return fallback;
}

bool json_flag(const Json& object, std::string_view key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::string> first_json_string(const Json& array, std::size_t& cursor) {
  if (!array.is_array()) return std::nullopt;
  while (cursor < array.size()) {
    // The cursor moves before the type test, so skipped elements are not visited again by the next
    // call.
    const Json& v = array[cursor++];
    if (v.is_string()) return v.get<std::string>();
  }
  return std::nullopt;
}

}  // namespace cv
