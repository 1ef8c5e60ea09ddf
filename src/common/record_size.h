// What a record that waits in a queue holds in memory, for queues bounded by
// bytes: the record itself, and its members that can be large, found by
// name (the JSON values and texts that commands, reports and events carry),
// each by json_size.h's measure. An estimate, close enough for a budget.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>

#include "common/json.h"
#include "common/json_size.h"

namespace cv {

// What `s` holds besides its own inline bytes: its heap block, if any.
inline std::size_t string_heap_footprint(const std::string& s) {
  return json_size_detail::string_bytes(s) - sizeof(std::string) - json_size_detail::kBlock;
}

template <typename R>
std::size_t record_footprint(const R& r) {
  std::size_t n = sizeof(R);
  auto add = [&n](const auto& member) {
    using M = std::decay_t<decltype(member)>;
    // The member's inline part is counted with the record.
    if constexpr (std::is_same_v<M, Json>) n += json_footprint(member) - sizeof(Json);
    if constexpr (std::is_same_v<M, std::string>) n += string_heap_footprint(member);
  };
  if constexpr (requires { r.data; }) add(r.data);
  if constexpr (requires { r.args; }) add(r.args);
  if constexpr (requires { r.report; }) add(r.report);
  if constexpr (requires { r.message; }) add(r.message);
  if constexpr (requires { r.channel; }) add(r.channel);
  if constexpr (requires { r.method; }) add(r.method);
  if constexpr (requires { r.name; }) add(r.name);
  if constexpr (requires { r.event; }) add(r.event);
  if constexpr (requires { r.event.event_type; }) {
    n += json_footprint(r.event.data) - sizeof(Json) + string_heap_footprint(r.event.event_type);
  }
  return n;
}

}  // namespace cv
