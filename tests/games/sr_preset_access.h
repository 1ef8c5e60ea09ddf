// The tests reach into one kind of member across the Spin Royale presets the
// way they would into a map by token: `slot` makes the member (and the
// record) on first use, `get` only finds it, `has` and `count_of` ask.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "games/spin_royale/state.h"

namespace cv::sr_test {

template <typename T>
struct IsOptional : std::false_type {};
// Matches only a bare std::optional. A const one falls to the false case, which is why `value_of`
// strips const before asking.
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Decides whether a member counts as there. The optional test comes first, so an optional holding
// 0 or false is present, while a plain 0 or false is absent.
template <typename T>
bool present(const T& value) {
  if constexpr (IsOptional<T>::value) {
    return value.has_value();
  } else if constexpr (std::is_same_v<T, bool>) {
    return value;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return value != 0;
  } else {
    return !value.empty();
  }
}

// Returns a reference into the preset, so a write through it lands there. An optional must already
// hold a value: `slot` fills it and `get` tests it first.
template <typename T>
auto& value_of(T& value) {
  if constexpr (IsOptional<std::remove_const_t<T>>::value) {
    return *value;
  } else {
    return value;
  }
}

template <typename T>
auto& slot(SpinRoyaleState& state, std::string_view token, T SrPreset::*member) {
  T& value = sr_preset(state, token).*member;
  if constexpr (IsOptional<T>::value) {
    // Only an empty optional is filled, so a repeated call keeps the value. A plain member stays
    // at 0 or empty, and `has` denies it until the test writes something.
    if (!value) value.emplace();
  }
  return value_of(value);
}

template <typename T>
const auto& get(const SpinRoyaleState& state, std::string_view token, T SrPreset::*member) {
  const SrPreset* preset = sr_find_preset(state, token);
  // A token without a record and a record without the member fail alike, as a map's `at` would.
  if (!preset || !present(preset->*member)) throw std::out_of_range(std::string(token));
  return value_of(preset->*member);
}

template <typename T>
auto& get(SpinRoyaleState& state, std::string_view token, T SrPreset::*member) {
  SrPreset* preset = sr_find_preset(state, token);
  if (!preset || !present(preset->*member)) throw std::out_of_range(std::string(token));
  return value_of(preset->*member);
}

template <typename T>
bool has(const SpinRoyaleState& state, std::string_view token, T SrPreset::*member) {
  const SrPreset* preset = sr_find_preset(state, token);
  return preset && present(preset->*member);
}

template <typename T>
std::size_t count_of(const SpinRoyaleState& state, T SrPreset::*member) {
  std::size_t n = 0;
  for (const auto& [token, preset] : state.presets) n += present(preset.*member) ? 1 : 0;
  return n;
}

template <typename T>
bool none(const SpinRoyaleState& state, T SrPreset::*member) {
  return count_of(state, member) == 0;
}

template <typename T>
void drop(SpinRoyaleState& state, std::string_view token, T SrPreset::*member) {
  if (SrPreset* preset = sr_find_preset(state, token)) {
    // The reset comes before sr_drop_if_empty, so that the record is judged without this member.
    preset->*member = T{};
    sr_drop_if_empty(state, token);
  }
}

// Every preset's member as a map by token, as the tests compare them.
template <typename T>
auto all_of(const SpinRoyaleState& state, T SrPreset::*member) {
  using Value = std::remove_cvref_t<decltype(value_of(std::declval<const T&>()))>;
  SrByToken<Value> out;
  for (const auto& [token, preset] : state.presets) {
    // Absent members give no entry, so a plain 0 never shows up in the map.
    if (present(preset.*member)) out.emplace(token, value_of(preset.*member));
  }
  return out;
}

template <typename T>
void clear_all(SpinRoyaleState& state, T SrPreset::*member) {
  for (auto& [token, preset] : state.presets) {
    sr_touch(state, token, preset);
    preset.*member = T{};
  }
  // Records are erased after the loop, because erasing the entry the loop stands on would
  // invalidate its iterator.
  std::erase_if(state.presets, [](const auto& entry) { return entry.second.empty(); });
}

}  // namespace cv::sr_test
