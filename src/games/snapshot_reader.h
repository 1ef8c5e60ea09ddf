// Strict typed reading of snapshot payloads: integers must be JSON integers in
// range, booleans and texts must be exactly that, pairs have two elements, and
// a field named twice in one object is refused. Each read fails with the first
// problem found as its text.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/json_reader.h"
#include "common/result.h"

namespace cv::snapshot_read {

// Snapshot records, read by their field lists (games/snapshot_fields.h).
template <typename T>
Result<void> read_record(const Json& v, T& out);

// Declared before any is defined, so that each finds the others however they
// nest (a list of pairs, a map of records).
template <typename T>
Result<void> read(const Json& v, std::optional<T>& out);
template <typename T>
Result<void> read(const Json& v, std::vector<T>& out);
template <typename A, typename B>
Result<void> read(const Json& v, std::pair<A, B>& out);
template <typename T>
Result<void> read(const Json& v, std::map<std::string, T>& out);
// Any other type is a record.
template <typename T>
Result<void> read(const Json& v, T& out) {
  return read_record(v, out);
}

inline Result<void> read(const Json& v, bool& out) {
  if (!v.is_boolean()) return Failure{"expected a boolean"};
  out = v.get<bool>();
  return {};
}

inline Result<void> read(const Json& v, std::string& out) {
  if (!v.is_string()) return Failure{"expected a string"};
  out = v.get<std::string>();
  return {};
}

inline Result<void> read(const Json& v, std::uint64_t& out) {
  if (!v.is_number_unsigned()) return Failure{"expected an unsigned integer"};
  out = v.get<std::uint64_t>();
  return {};
}

inline Result<void> read(const Json& v, std::uint32_t& out) {
  std::uint64_t wide = 0;
  if (Result<void> r = read(v, wide); !r) return r;
  if (wide > std::numeric_limits<std::uint32_t>::max()) return Failure{"expected a u32"};
  out = static_cast<std::uint32_t>(wide);
  return {};
}

inline Result<void> read(const Json& v, std::int64_t& out) {
  if (v.is_number_unsigned()) {
    std::uint64_t u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return Failure{"expected an i64"};
    out = static_cast<std::int64_t>(u);
    return {};
  }
  if (!v.is_number_integer()) return Failure{"expected an integer"};
  out = v.get<std::int64_t>();
  return {};
}

// Any number; null reads as 0 so that a value written as null because it was
// not finite does not cost the whole file.
inline Result<void> read(const Json& v, double& out) {
  if (v.is_null()) {
    out = 0;
    return {};
  }
  if (!v.is_number()) return Failure{"expected a number"};
  out = v.get<double>();
  return {};
}

// A free-form JSON field. The payload was read keeping duplicate keys so that
// typed fields can refuse them; inside free-form data the later value wins.
inline Result<void> read(const Json& v, Json& out) {
  out = v;
  json::collapse_duplicates(out);
  return {};
}

template <typename T>
Result<void> read(const Json& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T inner{};
  if (Result<void> r = read(v, inner); !r) return r;
  out = std::move(inner);
  return {};
}

template <typename T>
Result<void> read(const Json& v, std::vector<T>& out) {
  if (!v.is_array()) return Failure{"expected a list"};
  out.clear();
  out.reserve(v.size());
  for (const Json& item : v) {
    T element{};
    if (Result<void> r = read(item, element); !r) return r;
    out.push_back(std::move(element));
  }
  return {};
}

template <typename A, typename B>
Result<void> read(const Json& v, std::pair<A, B>& out) {
  if (!v.is_array() || v.size() != 2) return Failure{"expected a pair of two elements"};
  if (Result<void> r = read(v[0], out.first); !r) return r;
  return read(v[1], out.second);
}

// A map keyed by text; a key given twice keeps the later value.
template <typename T>
Result<void> read(const Json& v, std::map<std::string, T>& out) {
  if (!v.is_object()) return Failure{"expected a map"};
  out.clear();
  for (auto it = v.begin(); it != v.end(); ++it) {
    T element{};
    if (Result<void> r = read(it.value(), element); !r) return r;
    out.insert_or_assign(it.key(), std::move(element));
  }
  return {};
}

}  // namespace cv::snapshot_read
