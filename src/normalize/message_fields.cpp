/*
 * Picks fields out of decoded messages when the same thing may appear under several names, and
 * turns ids, texts and lists into the JSON values events carry. The search helpers differ in what
 * ends the search: a non-empty text, a non-zero integer, or mere presence. Converters give null or
 * an empty text for absent data, so zero ids and empty texts do not reach an event as real values.
 */
#include "normalize/message_fields.h"

#include "common/json_writer.h"
#include "common/lenient_json.h"
#include "normalize/json_build.h"

namespace cv::norm {

std::string_view get_any_key(const Json& object, Keys keys) {
  for (auto key : keys) {
    auto text = lenient::text(object, key);
    if (!text.empty()) return text;
  }
  return {};
}

std::int64_t first_present_key(const Json& object, Keys keys) {
  for (auto key : keys) {
    // Zero is treated like a missing field, so an earlier name holding 0 does not hide a later one
    // with a real number.
    if (auto v = lenient::i64_or(object, key, lenient::Int::Live); v != 0) return v;
  }
  return 0;
}

const Json* first_member(const Json& object, Keys keys) {
  for (auto key : keys) {
    if (const Json* v = lenient::member(object, key)) return v;
  }
  return nullptr;
}

const Json& json_nested_get(const Json& object, std::string_view key, std::string_view alternative) {
  // A member that is present but null is returned as it is; the alternative is read only when
  // `key` is absent.
  if (const Json* v = lenient::member(object, key)) return *v;
  return lenient::member_or_null(object, alternative);
}

const Json* json_list_get(const Json& object, std::string_view key, std::string_view alternative) {
  if (!object.is_object()) return nullptr;
  std::string with_suffix(key);
  with_suffix += "List";
  // with_suffix has to be a named local, because the key list holds only a view of it during the
  // search.
  const Json* found = first_member(object, {with_suffix, key, alternative});
  return found && found->is_array() ? found : nullptr;
}

std::string json_field_as_string(const Json& object, std::string_view key) {
  const Json* v = lenient::member(object, key);
  if (!v) return {};
  if (v->is_string()) return v->get<std::string>();
  if (v->is_number()) return json::dump(*v);
  return {};
}

std::string json_id_field(const Json& object, std::string_view key) {
  std::string text = json_field_as_string(object, key);
  // Only the exact text "0" is cleared; "00" stays as an id.
  if (text == "0") text.clear();
  return text;
}

Json positive_int_field(const Json& object, std::string_view key) {
  auto v = lenient::i64_or(object, key, lenient::Int::Live);
  // Zero, negative and absent values all become null.
  return v > 0 ? Json(v) : Json();
}

Json opt_str_to_json(std::string_view text) { return text.empty() ? Json() : Json(text); }
// Chosen for temporaries and moved strings; a named std::string goes to the view overload and is
// copied. A bare literal fits both equally and does not compile without an explicit type.
Json opt_str_to_json(std::string&& text) { return text.empty() ? Json() : Json(std::move(text)); }

Json msg_id_value(std::int64_t id) { return id == 0 ? Json() : Json(std::to_string(id)); }

std::string_view first_image_url(const Json* image) {
  if (!image) return {};
  const Json* list = first_member(*image, {"urlListList", "urlList", "url_list"});
  // Only the first element counts: if it is not a text, later URLs are not tried.
  if (!list || !list->is_array() || list->empty() || !(*list)[0].is_string()) return {};
  return (*list)[0].get_ref<const std::string&>();
}

std::string_view display_text(const Json* value) {
  if (!value) return {};
  auto text = lenient::text(*value, "displayType");
  return text.empty() ? lenient::text(*value, "key") : text;
}

Json text_elements(const Json* array) {
  if (!array || !array->is_array()) return Json::array();
  // The array's size is an upper bound, as elements that are not texts are left out.
  Json out = array_with_capacity(array->size());
  std::size_t cursor = 0;
  while (auto text = lenient::next_text(*array, cursor)) out.push_back(std::move(*text));
  return out;
}

}  // namespace cv::norm
