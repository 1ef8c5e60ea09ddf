// The builder of the payloads the games send. Reading page and event values
// is common/lenient_json.h and common/lenient_js.h.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "common/json.h"

namespace cv {

// Payload objects are built with room for every member up front: without
// room, every growth copies the members already in place (their keys are
// const), nested arrays and objects included. json_object() counts the room
// from its arguments:
//
//   json_object(json_member("presetToken", token), json_member_if("avatar", avatar))
//
// A member's value is bound by reference and copied or moved in when the
// object is built, in argument order. json_member_if adds `*value` when
// `value` (an optional or a pointer) holds one.
template <typename V>
struct JsonMember {
  const char* key;
  V&& value;
};
template <typename P>
struct JsonMemberIf {
  const char* key;
  P&& value;
};

template <typename V>
JsonMember<V> json_member(const char* key, V&& value) {
  return {key, std::forward<V>(value)};
}
template <typename P>
JsonMemberIf<P> json_member_if(const char* key, P&& value) {
  return {key, std::forward<P>(value)};
}

template <typename V>
void add_json_member(Json& object, JsonMember<V>&& member) {
  object[member.key] = std::forward<V>(member.value);
}
template <typename P>
void add_json_member(Json& object, JsonMemberIf<P>&& member) {
  if (member.value) object[member.key] = *std::forward<P>(member.value);
}

template <typename... Members>
Json json_object(Members&&... members) {
  Json object = Json::object();
  object.get_ref<Json::object_t&>().reserve(sizeof...(Members));
  (add_json_member(object, std::forward<Members>(members)), ...);
  return object;
}

// An empty object with room for `members` keys, when the count comes from
// the data.
inline Json json_object_with_room(std::size_t members) {
  Json object = Json::object();
  object.get_ref<Json::object_t&>().reserve(members);
  return object;
}

// A text, or null when there is none.
inline Json json_text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace cv
