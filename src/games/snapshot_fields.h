// One list of fields per snapshot type drives both its writer and its reader,
// so a field can't be written under one name and read under another. A
// type's list is a field table (common/field_table.h) in the order written:
// each field's name, its member and whether a reader requires it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/field_table.h"
#include "common/json.h"
#include "games/snapshot_reader.h"

namespace cv::snapshot_fields {

using field_table::optional;
using field_table::required;

// Specialised per snapshot type with `static constexpr std::tuple fields`.
template <typename T>
struct FieldList {};

template <typename T>
concept Described = requires { FieldList<T>::fields; };

// ---- Writing: doubles stay floats (2.0 is written "2.0"), absent optionals
// are null, pairs are two-element lists, maps are objects. ----

inline Json write(bool v) { return Json(v); }
inline Json write(const std::string& v) { return Json(v); }
inline Json write(std::uint32_t v) { return Json(v); }
inline Json write(std::uint64_t v) { return Json(v); }
inline Json write(std::int64_t v) { return Json(v); }
inline Json write(double v) { return Json(v); }
inline Json write(const Json& v) { return v; }

template <Described T>
Json write(const T& value);
template <typename T>
Json write(const std::optional<T>& v);
template <typename A, typename B>
Json write(const std::pair<A, B>& v);
template <typename T>
Json write(const std::vector<T>& list);
template <typename T>
Json write(const std::map<std::string, T>& map);

template <typename T>
Json write(const std::optional<T>& v) {
  return v ? write(*v) : Json(nullptr);
}

template <typename A, typename B>
Json write(const std::pair<A, B>& v) {
  return Json::array({write(v.first), write(v.second)});
}

template <typename T>
Json write(const std::vector<T>& list) {
  Json out = Json::array();
  for (const auto& item : list) out.push_back(write(item));
  return out;
}

template <typename T>
Json write(const std::map<std::string, T>& map) {
  Json out = Json::object();
  for (const auto& [key, value] : map) out[key] = write(value);
  return out;
}

template <Described T>
Json write(const T& value) {
  Json out = Json::object();
  std::apply([&](const auto&... field) { ((out[std::string(field.key)] = write(value.*field.member)), ...); },
             FieldList<T>::fields);
  return out;
}

}  // namespace cv::snapshot_fields

// ---- Reading: the fields in list order, the first problem told. A value's
// problem that names no field is told as the field's. ----

namespace cv::snapshot_read {

// A check of the whole value after its fields are read; most types have none.
template <typename T>
Result<void> valid(const T&) {
  return {};
}

template <typename T>
Result<void> read_record(const Json& v, T& out) {
  static_assert(snapshot_fields::Described<T>, "a snapshot record needs a field list");
  if (!v.is_object()) return Failure{"expected an object"};
  auto read_value = [](std::string_view key, const Json& value, auto& member) -> Result<void> {
    Result<void> read_one = read(value, member);
    if (read_one || read_one.error().find('`') != std::string::npos) return read_one;
    return Failure{"field `" + std::string(key) + "`: " + read_one.error()};
  };
  Result<void> fields =
      field_table::read_members<field_table::Order::Table>(v, out, snapshot_fields::FieldList<T>::fields, read_value);
  if (!fields) return fields;
  return valid(out);
}

}  // namespace cv::snapshot_read
