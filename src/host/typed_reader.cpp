/*
 * Turns parsed JSON values into numbers, strings, containers and configuration records, and words
 * the errors for those that don't fit. A read() overload first checks the kind of value, then
 * stores the result or returns a failure whose text comes from describe(). The container overloads
 * call read() again for what they hold and pass an element's error up unchanged, while records go
 * through read_record() with a table of their fields. Input is consumed on the way, since strings
 * and whole values are moved out of it, so read a value only once.
 */
#include "host/typed_reader.h"

#include <limits>

#include "common/hex.h"
#include "common/json_reader.h"
#include "common/json_writer.h"

namespace cv::typed {
namespace {

// Debug-style quoting: backslash escapes for quotes, backslashes and the
// usual control characters, \u{..} for the other control characters.
std::string quote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Each continue here goes on with the next byte of the loop, so an escaped byte doesn't reach
    // the copying code below.
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    unsigned cp = 0;
    bool control = false;
    if (c < 0x20 || c == 0x7f) {
      control = true;
      cp = c;
    } else if (c == 0xC2 && i + 1 < s.size()) {
      unsigned char d = static_cast<unsigned char>(s[i + 1]);
      if (d >= 0x80 && d <= 0x9f) {
        control = true;
        cp = d;
        ++i;
      }
    }
    if (control) {
      out += "\\u{";
      if (cp >= 0x10) out.push_back(hex::kLowerDigits[cp >> 4]);
      out.push_back(hex::kLowerDigits[cp & 0xF]);
      out += "}";
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out += "\"";
  return out;
}

// A template so that unsigned values keep their full range: 18446744073709551615 prints as it is,
// where a detour through a signed type would print -1.
template <typename Int>
std::string integer_text(Int v) {
  return "integer `" + std::to_string(v) + "`";
}

}  // namespace

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned:
      return integer_text(value.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return integer_text(value.get<std::int64_t>());
    case Json::value_t::number_float:
      return "floating point `" + json::format_double(value.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + quote(value.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    // Kinds without a wording of their own share the one for null.
    default:
      return "null";
  }
}

Error invalid_type(const Json& value, std::string_view expected) {
  return Failure{"invalid type: " + describe(value) + ", expected " + std::string(expected)};
}

// For a value of the right kind but out of range, such as -1 for a u64; a string or 1.5 there gets
// invalid_type() instead.
Error invalid_value(const Json& value, std::string_view expected) {
  return Failure{"invalid value: " + describe(value) + ", expected " + std::string(expected)};
}

Error invalid_length(std::size_t given, std::string_view expected) {
  return Failure{"invalid length " + std::to_string(given) + ", expected " + std::string(expected)};
}

std::string elements_in_sequence(std::size_t n) {
  return n == 1 ? "1 element in sequence" : std::to_string(n) + " elements in sequence";
}

std::string with_elements(std::string_view prefix, std::size_t n) {
  return std::string(prefix) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

Error read(Json& value, std::uint64_t& out) {
  // is_number_integer() also holds for unsigned numbers, so this check must come first. What
  // reaches the next one is held as signed, such as -5, and gives "invalid value: integer `-5`,
  // expected u64".
  if (value.is_number_unsigned()) {
    out = value.get<std::uint64_t>();
    return {};
  }
  if (value.is_number_integer()) return invalid_value(value, "u64");
  return invalid_type(value, "u64");
}

Error read(Json& value, std::int64_t& out) {
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    // Compared as unsigned, before the cast: 9223372036854775808 is one above the i64 maximum and
    // would turn negative if cast first.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return invalid_value(value, "i64");
    }
    out = static_cast<std::int64_t>(u);
    return {};
  }
  if (value.is_number_integer()) {
    out = value.get<std::int64_t>();
    return {};
  }
  return invalid_type(value, "i64");
}

Error read(Json& value, std::uint16_t& out) {
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    // Without this check the cast would wrap, and 70000 would be stored as 4464.
    if (u > 65535) return invalid_value(value, "u16");
    out = static_cast<std::uint16_t>(u);
    return {};
  }
  if (value.is_number_integer()) return invalid_value(value, "u16");
  return invalid_type(value, "u16");
}

Error read(Json& value, bool& out) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  out = value.get<bool>();
  return {};
}

Error read(Json& value, std::string& out) {
  if (!value.is_string()) return invalid_type(value, "a string");
  // Leaves the string inside `value` moved from, so the type error above has to be made before
  // this point.
  out = std::move(value.get_ref<std::string&>());
  return {};
}

Error read(Json& value, Json& out) {
  // The input may still hold a key twice; the copies are merged here because no field table will
  // look at this value later.
  json::collapse_duplicates(value);
  out = std::move(value);
  return {};
}

Error read(Json& value, std::vector<std::string>& out) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  // Cleared only after the type check, so a wrong kind of value leaves `out` as it was. A bad
  // element further on leaves the elements read before it.
  out.clear();
  out.reserve(value.size());
  for (auto& item : value) {
    std::string s;
    // An Error converts to true on success, so !err means the read failed.
    if (auto err = read(item, s); !err) return err;
    out.push_back(std::move(s));
  }
  return {};
}

Error read(Json& value, std::unordered_map<std::string, std::string>& out) {
  if (!value.is_object()) return invalid_type(value, "a map");
  out.clear();
  for (auto& [key, item] : value.get_ref<Json::object_t&>()) {
    std::string s;
    if (auto err = read(item, s); !err) return err;
    // If a key occurs twice, the entry met later replaces the earlier one.
    out.insert_or_assign(key, std::move(s));
  }
  return {};
}

Error read(Json& value, GameTarget& out) {
  // Built once, on the first call. The order of the fields is also their order in the array form,
  // so moving one changes which arrays are accepted. An array of two elements fails for lack of a
  // port: "invalid length 2, expected struct GameTarget with 3 elements".
  static const auto fields = std::make_tuple(required("protocol", &GameTarget::protocol),
                                             defaulted("host", &GameTarget::host),
                                             required("port", &GameTarget::port));
  return read_record(value, out, "struct GameTarget", fields);
}

Error read(Json& value, Binding& out) {
  // The defaulted fields stand last, so an array of just gift_id and effect_id is accepted too.
  static const auto fields = std::make_tuple(
      required("gift_id", &Binding::gift_id), required("effect_id", &Binding::effect_id),
      defaulted("param_id", &Binding::param_id), defaulted("param", &Binding::param));
  return read_record(value, out, "struct Binding", fields);
}

Error read(Json& value, GameEntry& out) {
  static const auto fields = std::make_tuple(required("target", &GameEntry::target),
                                             required("bindings", &GameEntry::bindings));
  return read_record(value, out, "struct GameEntry", fields);
}

Error read(Json& value, std::vector<Binding>& out) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  out.clear();
  out.reserve(value.size());
  for (auto& item : value) {
    Binding b;
    if (auto err = read(item, b); !err) return err;
    out.push_back(std::move(b));
  }
  return {};
}

Error read(Json& value, RelayGames& out) {
  if (!value.is_object()) return invalid_type(value, "a map");
  out.clear();
  for (auto& [key, item] : value.get_ref<Json::object_t&>()) {
    GameEntry entry;
    if (auto err = read(item, entry); !err) return err;
    out.insert_or_assign(key, std::move(entry));
  }
  return {};
}

Error read(Json& value, SidecarConfig& out) {
  using C = SidecarConfig;
  // The five optional fields may be missing from an object but not from an array, where they need
  // at least a null each. An array of five elements therefore passes, with the four defaulted
  // fields left alone, and one of four is refused.
  static const auto fields = std::make_tuple(
      optional("cloud_url", &C::cloud_url), optional("cloud_token", &C::cloud_token),
      optional("server_id", &C::server_id), optional("tiktok_username", &C::tiktok_username),
      optional("overlay_port", &C::overlay_port), defaulted("overlay_token", &C::overlay_token),
      defaulted("overlays_dir", &C::overlays_dir),
      defaulted("overlay_key_hex", &C::overlay_key_hex),
      defaulted("overlay_manifest", &C::overlay_manifest));
  return read_record(value, out, "struct SidecarConfig", fields);
}

}  // namespace cv::typed
