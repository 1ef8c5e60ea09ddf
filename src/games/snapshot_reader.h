// Strict typed reading of snapshot payloads: integers must be JSON integers in
// range, booleans and texts must be exactly that, pairs have two elements, and
// a field named twice in one object is refused. The first problem found is
// kept as the error text.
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

namespace cv::snapshot_read {

struct Context {
  std::string error;

  bool fail(std::string message) {
    if (error.empty()) error = std::move(message);
    return false;
  }
};

inline bool read(const Json& v, bool& out, Context& ctx) {
  if (!v.is_boolean()) return ctx.fail("expected a boolean");
  out = v.get<bool>();
  return true;
}

inline bool read(const Json& v, std::string& out, Context& ctx) {
  if (!v.is_string()) return ctx.fail("expected a string");
  out = v.get<std::string>();
  return true;
}

inline bool read(const Json& v, std::uint64_t& out, Context& ctx) {
  if (!v.is_number_unsigned()) return ctx.fail("expected an unsigned integer");
  out = v.get<std::uint64_t>();
  return true;
}

inline bool read(const Json& v, std::uint32_t& out, Context& ctx) {
  std::uint64_t wide = 0;
  if (!read(v, wide, ctx)) return false;
  if (wide > std::numeric_limits<std::uint32_t>::max()) return ctx.fail("expected a u32");
  out = static_cast<std::uint32_t>(wide);
  return true;
}

inline bool read(const Json& v, std::int64_t& out, Context& ctx) {
  if (v.is_number_unsigned()) {
    std::uint64_t u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return ctx.fail("expected an i64");
    }
    out = static_cast<std::int64_t>(u);
    return true;
  }
  if (!v.is_number_integer()) return ctx.fail("expected an integer");
  out = v.get<std::int64_t>();
  return true;
}

// Any number; null reads as 0 so that a value written as null because it was
// not finite does not cost the whole file.
inline bool read(const Json& v, double& out, Context& ctx) {
  if (v.is_null()) {
    out = 0;
    return true;
  }
  if (!v.is_number()) return ctx.fail("expected a number");
  out = v.get<double>();
  return true;
}

// A free-form JSON field. The payload was read keeping duplicate keys so that
// typed fields can refuse them; inside free-form data the later value wins.
inline bool read(const Json& v, Json& out, Context&) {
  out = v;
  json::collapse_duplicates(out);
  return true;
}

template <typename T>
bool read(const Json& v, std::optional<T>& out, Context& ctx) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  T inner{};
  if (!read(v, inner, ctx)) return false;
  out = std::move(inner);
  return true;
}

template <typename T>
bool read(const Json& v, std::vector<T>& out, Context& ctx) {
  if (!v.is_array()) return ctx.fail("expected a list");
  out.clear();
  out.reserve(v.size());
  for (const Json& item : v) {
    T element{};
    if (!read(item, element, ctx)) return false;
    out.push_back(std::move(element));
  }
  return true;
}

template <typename A, typename B>
bool read(const Json& v, std::pair<A, B>& out, Context& ctx) {
  if (!v.is_array() || v.size() != 2) return ctx.fail("expected a pair of two elements");
  return read(v[0], out.first, ctx) && read(v[1], out.second, ctx);
}

// A map keyed by text; a key given twice keeps the later value.
template <typename T>
bool read(const Json& v, std::map<std::string, T>& out, Context& ctx) {
  if (!v.is_object()) return ctx.fail("expected a map");
  out.clear();
  for (auto it = v.begin(); it != v.end(); ++it) {
    T element{};
    if (!read(it.value(), element, ctx)) return false;
    out.insert_or_assign(it.key(), std::move(element));
  }
  return true;
}

}  // namespace cv::snapshot_read
