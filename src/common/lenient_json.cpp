/*
 * Reads members, texts, integers and truth values out of JSON whose shape is not known beforehand.
 * Lookups by key go through member, which gives a pointer into the object or null, and the
 * conversions accept that null, so the two chain without checks, as in i64_or and flag. A mismatch
 * ends as a null pointer, an empty result, false or the caller's fallback. Returned pointers,
 * references and views refer to the JSON passed in, so they hold only while it lives unchanged;
 * kNull is the exception.
 */
#include "common/lenient_json.h"

#include <cmath>
#include <limits>

#include "common/saturating.h"
#include "common/text.h"

namespace cv::lenient {
namespace {

// Folds ASCII letters only and does not trim: "TRUE" passes, " true" does not. The size test comes
// first so that the loop stays within the text.
bool is_true_text(std::string_view s) {
  if (s == "1") return true;
  if (s.size() != 4) return false;
  const char* t = "true";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != t[i]) return false;
  }
  return true;
}

}  // namespace

// member_or_null returns a reference, so its null must outlive the call; this one object serves
// every miss.
const Json kNull;

// A member holding JSON null comes back as a pointer to that null, not as a null pointer;
// first_non_null is there for callers that want both treated as absent.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const Json& member_or_null(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return v ? *v : kNull;
}

const Json* first_non_null(const Json& object, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const Json* v = member(object, key);
    // A null member does not end the search: {"a":null,"b":1} with the keys a and b gives the 1.
    if (v && !v->is_null()) return v;
  }
  return nullptr;
}

const Json* first_non_null(std::initializer_list<const Json*> values) {
  for (const Json* v : values) {
    if (v && !v->is_null()) return v;
  }
  return nullptr;
}

std::string_view text(const Json& object, std::string_view key) {
  const std::string* v = find_text(object, key);
  return v ? std::string_view(*v) : std::string_view();
}

const std::string* find_text(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

std::optional<std::string> nonempty_text(const Json* value) {
  if (value && value->is_string() && !value->get_ref<const std::string&>().empty()) return value->get<std::string>();
  return std::nullopt;
}

std::optional<std::string> next_text(const Json& array, std::size_t& cursor) {
  if (!array.is_array()) return std::nullopt;
  while (cursor < array.size()) {
    // The cursor moves before the type is tested, so skipped elements are not read again. For
    // [1,"a",2] from 0 the first call returns "a" with the cursor at 2, the next returns nothing
    // with it at 3.
    const Json& v = array[cursor++];
    if (v.is_string()) return v.get<std::string>();
  }
  return std::nullopt;
}

std::optional<std::int64_t> to_i64(const Json* value, Int rules) {
  if (!value) return std::nullopt;
  switch (value->type()) {
    case Json::value_t::number_integer:
      return value->get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      auto u = value->get<std::uint64_t>();
      // Compared as unsigned, since casting first could turn a large value negative. 2^63 is one
      // too many: nothing under Exact, the i64 maximum under the other rules.
      if (u <= static_cast<std::uint64_t>(sat::kI64Max)) return static_cast<std::int64_t>(u);
      if (rules == Int::Exact) return std::nullopt;
      return sat::kI64Max;
    }
    case Json::value_t::number_float:
      // A number stored as floating point is refused by Exact even when whole, such as 5.0.
      if (rules == Int::Exact) return std::nullopt;
      return sat::trunc_i64(value->get<double>());
    case Json::value_t::string:
      if (rules != Int::Live) return std::nullopt;
      return parse_i64(trim_unicode(value->get_ref<const std::string&>()));
    default:
      return std::nullopt;
  }
}

std::int64_t i64_or(const Json& object, std::string_view key, Int rules, std::int64_t fallback) {
  // The fallback covers a missing member and one the rules refuse alike: "12" under Int::Setting
  // gives the fallback.
  return to_i64(member(object, key), rules).value_or(fallback);
}

std::optional<std::uint64_t> to_u64(const Json* value) {
  if (!value) return std::nullopt;
  switch (value->type()) {
    case Json::value_t::number_unsigned:
      return value->get<std::uint64_t>();
    case Json::value_t::number_integer: {
      // What the parser writes is unsigned when not negative; a value built
      // in code from a signed integer is not.
      const auto i = value->get<std::int64_t>();
      // Must come before the cast, which would turn -1 into the u64 maximum.
      if (i < 0) return std::nullopt;
      return static_cast<std::uint64_t>(i);
    }
    default:
      return std::nullopt;
  }
}

std::uint64_t u64_or(const Json& object, std::string_view key, std::uint64_t fallback) {
  return to_u64(member(object, key)).value_or(fallback);
}

bool truthy(const Json* value, Truth rules) {
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  // Booleans are settled above, so from here on the rules are GiftFlag or Script.
  if (rules == Truth::Boolean) return false;
  switch (value->type()) {
    case Json::value_t::number_integer:
      return value->get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: {
      auto u = value->get<std::uint64_t>();
      if (rules == Truth::Script) return u != 0;
      // For GiftFlag an integer above the i64 range is false, so 2^63 is false here but true under
      // Script.
      return u != 0 && u <= static_cast<std::uint64_t>(sat::kI64Max);
    }
    case Json::value_t::number_float: {
      if (rules != Truth::Script) return false;
      double d = value->get<double>();
      // NaN compares unequal to 0, so it needs its own test; -0.0 equals 0 and is false.
      return d != 0 && !std::isnan(d);
    }
    case Json::value_t::string: {
      const auto& s = value->get_ref<const std::string&>();
      // Under Script the content does not matter: "0" and "false" are true because they are not
      // empty.
      return rules == Truth::Script ? !s.empty() : is_true_text(s);
    }
    case Json::value_t::array:
    case Json::value_t::object:
      // Under Script even an empty array or object is true.
      return rules == Truth::Script;
    default:
      return false;
  }
}

bool flag(const Json& object, std::string_view key) { return truthy(member(object, key), Truth::Boolean); }

bool bool_or(const Json& object, std::string_view key, bool fallback) {
  const Json* v = member(object, key);
  // No conversion takes place: a 1 or the text "true" gives the fallback, not true.
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

}  // namespace cv::lenient
