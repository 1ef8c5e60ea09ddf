/*
 * Reads JSON of uncertain shape into plain C++ values and small JSON results, answering with a
 * default where a shape does not fit. Lookups by key go through find_member, which gives nullptr
 * for a non-object, so nested reads over absent parts fall through quietly. Integer fields
 * continue into value_i64, which saturates and parses texts, while as_i64 is the strict
 * counterpart that refuses instead. Returned pointers, references and views lead into the caller's
 * document or to kNullJson, so the document must outlive them.
 */
#include "normalize/lenient_json.h"

#include <limits>

#include "common/json_helpers.h"
#include "common/json_writer.h"
#include "normalize/number_text.h"
#include "normalize/unicode_text.h"

namespace cv::norm {

// Lives for the whole program, so member_or_null can hand out a reference to it when there is
// nothing to point at.
const Json kNullJson;

const Json* find_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const Json& member_or_null(const Json& object, std::string_view key) {
  const Json* v = find_member(object, key);
  return v ? *v : kNullJson;
}

std::int64_t value_i64(const Json& v) {
  switch (v.type()) {
    case Json::value_t::number_integer:
      return v.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      auto u = v.get<std::uint64_t>();
      // Unsigned values above the signed maximum are capped, since a plain cast would turn them
      // negative: 9223372036854775808 reads as 9223372036854775807.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::numeric_limits<std::int64_t>::max();
      }
      return static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float:
      return saturating_i64(v.get<double>());
    case Json::value_t::string:
      return parse_i64(trim_white_space(v.get_ref<const std::string&>())).value_or(0);
    // Booleans, null, arrays and objects count as 0, so a caller cannot tell them from a real
    // zero.
    default:
      return 0;
  }
}

std::int64_t json_i64(const Json& object, std::string_view key) {
  const Json* v = find_member(object, key);
  return v ? value_i64(*v) : 0;
}

std::string_view json_str(const Json& object, std::string_view key) {
  const Json* v = find_member(object, key);
  if (!v || !v->is_string()) return {};
  // get_ref yields the stored string itself, not a copy; a view of a copy would dangle on return.
  return v->get_ref<const std::string&>();
}

bool json_bool(const Json& object, std::string_view key) { return json_flag(object, key); }

std::string_view get_any_key(const Json& object, Keys keys) {
  for (auto key : keys) {
    auto text = json_str(object, key);
    if (!text.empty()) return text;
  }
  return {};
}

// A present zero does not end the search: with {"a": 0, "b": 7} and keys a, b the result is 7.
std::int64_t first_present_key(const Json& object, Keys keys) {
  for (auto key : keys) {
    if (auto v = json_i64(object, key); v != 0) return v;
  }
  return 0;
}

const Json* first_present_key_value(const Json& object, Keys keys) {
  for (auto key : keys) {
    const Json* v = find_member(object, key);
    if (v && !v->is_null()) return v;
  }
  return nullptr;
}

const Json* first_member(const Json& object, Keys keys) {
  for (auto key : keys) {
    if (const Json* v = find_member(object, key)) return v;
  }
  return nullptr;
}

// Presence decides, not content: a null under `key` still hides the alternative.
const Json& json_nested_get(const Json& object, std::string_view key, std::string_view alternative) {
  if (const Json* v = find_member(object, key)) return *v;
  return member_or_null(object, alternative);
}

const Json* json_list_get(const Json& object, std::string_view key, std::string_view alternative) {
  if (!object.is_object()) return nullptr;
  std::string with_suffix(key);
  with_suffix += "List";
  // The first name present settles the answer even when it holds no array: for key "badge", a null
  // "badgeList" gives nullptr although "badge" may hold an array.
  const Json* found = first_member(object, {with_suffix, key, alternative});
  return found && found->is_array() ? found : nullptr;
}

std::optional<std::int64_t> as_i64(const Json& v) {
  // nlohmann's is_number_integer is also true for unsigned values, so those are excluded here and
  // range-checked below. Floats, texts and unsigned values beyond the signed range give nullopt.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(u);
    }
  }
  return std::nullopt;
}

std::string json_field_as_string(const Json& object, std::string_view key) {
  const Json* v = find_member(object, key);
  if (!v) return {};
  if (v->is_string()) return v->get<std::string>();
  if (v->is_number()) return json::dump(*v);
  return {};
}

std::string json_id_field(const Json& object, std::string_view key) {
  std::string text = json_field_as_string(object, key);
  // The number 0 and the text "0" both end up empty here, so callers test one condition for "no
  // id".
  if (text == "0") text.clear();
  return text;
}

Json positive_int_field(const Json& object, std::string_view key) {
  auto v = json_i64(object, key);
  return v > 0 ? Json(v) : Json();
}

Json opt_str_to_json(std::string_view text) { return text.empty() ? Json() : Json(text); }

// Written as text because a reader that keeps numbers as doubles would round ids above 2^53.
Json msg_id_value(std::int64_t id) { return id == 0 ? Json() : Json(std::to_string(id)); }

std::string_view first_image_url(const Json* image) {
  if (!image) return {};
  const Json* list = first_member(*image, {"urlListList", "urlList", "url_list"});
  // The emptiness test must come before the [0] access, which is undefined on an empty const
  // array.
  if (!list || !list->is_array() || list->empty() || !(*list)[0].is_string()) return {};
  return (*list)[0].get_ref<const std::string&>();
}

std::string_view display_text(const Json* value) {
  if (!value) return {};
  auto text = json_str(*value, "displayType");
  return text.empty() ? json_str(*value, "key") : text;
}

Json text_elements(const Json* array) {
  Json out = Json::array();
  if (!array) return out;
  std::size_t cursor = 0;
  while (auto text = first_json_string(*array, cursor)) out.push_back(std::move(*text));
  return out;
}

}  // namespace cv::norm
