// A record type's fields as one table, and the one walk that fills a record
// from a JSON object by it: each field's key, the member it fills and whether
// it may be left out. The snapshot files (games/snapshot_fields.h) and the
// host's lines (host/typed_reader.h) are read through it; each reader says
// how one value is read and what its errors say.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>

#include "common/json.h"
#include "common/result.h"

namespace cv::field_table {

enum class Presence {
  Required,   // must be present
  Defaulted,  // may be left out; the record keeps its initial value
  Optional,   // may be left out of an object; a reader of records as arrays still wants it there
};

template <typename S, typename M>
struct Field {
  std::string_view key;
  M S::*member;
  Presence presence;
};

template <typename S, typename M>
constexpr Field<S, M> required(std::string_view key, M S::*member) {
  return {key, member, Presence::Required};
}
template <typename S, typename M>
constexpr Field<S, M> defaulted(std::string_view key, M S::*member) {
  return {key, member, Presence::Defaulted};
}
template <typename S, typename M>
constexpr Field<S, M> optional(std::string_view key, M S::*member) {
  return {key, member, Presence::Optional};
}

// Which problem of an object with several is the one told.
enum class Order {
  // Field by field in the table's order: a field's second key, its absence
  // or its value, then the next field (the snapshot files).
  Table,
  // Member by member as they came: a known key's second time or its value;
  // then the absent required fields in the table's order (the host's lines).
  Input,
};

inline std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }
inline std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

// Fills `out` from the members of `object`, a JSON object read with its
// duplicate keys kept (`J` is Json when values may be moved from, else const
// Json), and fails with the first problem in `order`. Unknown keys are
// ignored. `read_value(key, value, member)` reads one value into its member.
template <Order order, typename J, typename S, typename ReadValue, typename... M>
Result<void> read_members(J& object, S& out, const std::tuple<Field<S, M>...>& fields, ReadValue&& read_value) {
  Result<void> result;
  if constexpr (order == Order::Table) {
    auto one = [&](const auto& field) {
      if (!result) return;
      J* found = nullptr;
      for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() != field.key) continue;
        if (found) {
          result = Failure{duplicate_field(field.key)};
          return;
        }
        found = &it.value();
      }
      if (found) {
        result = read_value(field.key, *found, out.*(field.member));
      } else if (field.presence == Presence::Required) {
        result = Failure{missing_field(field.key)};
      }
    };
    std::apply([&](const auto&... f) { (one(f), ...); }, fields);
    return result;
  } else {
    constexpr std::size_t n = sizeof...(M);
    bool seen[n + 1] = {};
    for (auto it = object.begin(); it != object.end(); ++it) {
      const std::string& key = it.key();
      bool matched = false;
      std::size_t index = 0;
      auto try_one = [&](const auto& field) {
        if (!matched && field.key == key) {
          matched = true;
          if (seen[index]) {
            result = Failure{duplicate_field(field.key)};
          } else {
            seen[index] = true;
            result = read_value(field.key, it.value(), out.*(field.member));
          }
        }
        ++index;
      };
      std::apply([&](const auto&... f) { (try_one(f), ...); }, fields);
      if (!result) return result;
    }
    std::size_t index = 0;
    auto check = [&](const auto& field) {
      if (result && !seen[index] && field.presence == Presence::Required) result = Failure{missing_field(field.key)};
      ++index;
    };
    std::apply([&](const auto&... f) { (check(f), ...); }, fields);
    return result;
  }
}

}  // namespace cv::field_table
