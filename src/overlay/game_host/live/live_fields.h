// How the game host reads the members of a live event: a text is a JSON
// string, an integer a JSON integer or a text holding a signed decimal;
// anything else counts as absent.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/lenient_json.h"
#include "common/text.h"
#include "common/utf8.h"

namespace cv::overlay::game::live {

inline std::optional<std::string> text(const Json& data, std::string_view key) {
  const Json* v = lenient::member(data, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

inline std::optional<std::int64_t> integer(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_integer()) return lenient::to_i64(v, lenient::Int::Exact);
  if (v->is_string()) return parse_i64(v->get_ref<const std::string&>());
  return std::nullopt;
}
inline std::optional<std::int64_t> integer(const Json& data, std::string_view key) {
  return integer(lenient::member(data, key));
}

// The first `max` characters (code points) of UTF-8 text.
inline std::string cut_chars(std::string_view text, std::size_t max) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < max && pos < text.size(); ++n) utf8::next(text, pos);
  return std::string(text.substr(0, pos));
}

// Drops the oldest entries once `map` outgrows `cap`, down to three quarters
// of it, so the cost of the selection spreads over the inserts that refill it.
template <typename Map, typename TimeOf>
void keep_newest(Map& map, std::size_t cap, TimeOf time_of) {
  if (map.size() <= cap) return;
  std::vector<typename Map::iterator> entries;
  entries.reserve(map.size());
  for (auto it = map.begin(); it != map.end(); ++it) entries.push_back(it);
  const std::size_t drop = map.size() - cap * 3 / 4;
  std::nth_element(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(drop), entries.end(),
                   [&](const auto& a, const auto& b) { return time_of(a->second) < time_of(b->second); });
  for (std::size_t i = 0; i < drop; ++i) map.erase(entries[i]);
}

}  // namespace cv::overlay::game::live
