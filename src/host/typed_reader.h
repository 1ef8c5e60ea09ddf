// Reading JSON into typed records the way the host protocol demands: records
// come as objects or as arrays in field order, unknown keys are ignored, a
// known key twice is an error, and every error text names what was met and
// what was expected ("invalid type: integer `5`, expected a string").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/field_table.h"
#include "common/json.h"
#include "common/result.h"
#include "host/host_message.h"
#include "host/relay_config.h"

namespace cv::typed {

// The value was read, or the failure's text says why not.
using Error = Result<void>;

// "null", "boolean `true`", "integer `5`", "floating point `1.0`",
// "string \"x\"", "sequence" or "map".
std::string describe(const Json& value);

Error invalid_type(const Json& value, std::string_view expected);
Error invalid_value(const Json& value, std::string_view expected);
Error invalid_length(std::size_t given, std::string_view expected);
// "N elements in sequence" / "1 element in sequence"
std::string elements_in_sequence(std::size_t n);
// "<prefix> with N elements" / "... with 1 element"
std::string with_elements(std::string_view prefix, std::size_t n);

// Scalars and containers. `value` may be moved from.
Error read(Json& value, std::uint64_t& out);
Error read(Json& value, std::int64_t& out);
Error read(Json& value, std::uint16_t& out);
Error read(Json& value, bool& out);
Error read(Json& value, std::string& out);
Error read(Json& value, Json& out);  // any value; duplicate keys collapse
Error read(Json& value, std::vector<std::string>& out);
Error read(Json& value, std::unordered_map<std::string, std::string>& out);
Error read(Json& value, GameTarget& out);
Error read(Json& value, Binding& out);
Error read(Json& value, GameEntry& out);
Error read(Json& value, std::vector<Binding>& out);
Error read(Json& value, RelayGames& out);
Error read(Json& value, SidecarConfig& out);

template <typename T>
Error read(Json& value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  T inner{};
  if (auto err = read(value, inner); !err) return err;
  out = std::move(inner);
  return {};
}

// A record's fields: a field table whose Required fields must be present in
// both forms, Defaulted ones may be left out of both and Optional ones only
// out of the object form.
using field_table::defaulted;
using field_table::Field;
using field_table::optional;
using field_table::Presence;
using field_table::required;

// Fills `out` from held members (a JSON object read with duplicates kept) or
// from held elements (a JSON array). `seq_expectation()` makes the text of a
// too-short array error; it is only called for one, since every host line
// comes through here.
template <typename S, typename Expectation, typename... M>
Error read_fields(Json& held, S& out, const Expectation& seq_expectation,
                  const std::tuple<Field<S, M>...>& fields) {
  constexpr std::size_t n = sizeof...(M);
  if (held.is_object()) {
    auto read_value = [](std::string_view, Json& value, auto& member) { return read(value, member); };
    return field_table::read_members<field_table::Order::Input>(held, out, fields, read_value);
  }
  // Array form.
  auto& items = held.get_ref<Json::array_t&>();
  Error err;
  std::size_t index = 0;
  std::apply(
      [&](const auto&... f) {
        auto take = [&](const auto& field) {
          if (!err) return;
          if (index < items.size()) {
            err = read(items[index], out.*(field.member));
          } else if (field.presence != Presence::Defaulted) {
            err = invalid_length(items.size(), seq_expectation());
          }
          ++index;
        };
        (take(f), ...);
      },
      fields);
  if (!err) return err;
  if (items.size() > n) return invalid_length(items.size(), elements_in_sequence(n));
  return {};
}

// A nested record: an object or an array, anything else is a type error
// naming `struct_name` ("struct GameTarget").
template <typename S, typename... M>
Error read_record(Json& value, S& out, std::string_view struct_name,
                  const std::tuple<Field<S, M>...>& fields) {
  if (!value.is_object() && !value.is_array()) return invalid_type(value, struct_name);
  return read_fields(value, out, [&] { return with_elements(struct_name, sizeof...(M)); }, fields);
}

}  // namespace cv::typed
