/*
 * Flattens the map shapes into one ordered list of text keys and value pointers. collect_map_pairs
 * tries pair arrays first and an object last, while arrays of key/value records are read only by
 * key_value_pairs. Duplicate keys are kept, and each value pointer leads into the source JSON or
 * to the shared null.
 */
#include "normalize/map_pairs.h"

#include <cstdint>
#include <cstring>

#include "common/json_writer.h"
#include "common/lenient_json.h"
#include "normalize/unicode_text.h"

namespace cv::norm {
namespace {

std::string key_text(const Json& key) {
  // Texts are taken without quotes, which dump would add; the number 42 becomes "42".
  return key.is_string() ? key.get<std::string>() : json::dump(key);
}

bool all_ascii_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Some decoders hand 64-bit map keys over as their eight raw little-endian
// bytes, one character per byte; those become the decimal id again.
std::string entry_key(const std::string& name) {
  // Has to come first: a decimal id of eight digits, such as "12345678", would otherwise be taken
  // for eight raw bytes. An empty name also passes as digits and is returned unchanged.
  if (all_ascii_digits(name)) return name;
  auto bytes = latin1_bytes(name, 8);
  if (!bytes) return name;
  std::uint64_t raw = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    // Going through unsigned char keeps bytes from 0x80 up from sign-extending over the higher
    // bits. Bytes 01 02 followed by six zeros give 1 + 2 * 256 = 513.
    raw |= static_cast<std::uint64_t>(static_cast<unsigned char>((*bytes)[i])) << (8 * i);
  }
  std::int64_t id = 0;
  // Keeps the bit pattern and reads it as signed, so eight 0xFF bytes become "-1".
  std::memcpy(&id, &raw, sizeof id);
  return std::to_string(id);
}

}  // namespace

MapPairs key_value_pairs(const Json& array) {
  MapPairs pairs;
  if (!array.is_array()) return pairs;
  for (const Json& element : array) {
    const Json* key = lenient::member(element, "key");
    if (!key || key->is_null()) continue;
    std::string text = key_text(*key);
    // Entries with an empty or zero key are dropped here, whereas pair_items keeps them.
    if (text.empty() || text == "0") continue;
    pairs.push_back({std::move(text), &lenient::member_or_null(element, "value")});
  }
  return pairs;
}

MapPairs pair_items(const Json& array) {
  MapPairs pairs;
  if (!array.is_array()) return pairs;
  for (const Json& element : array) {
    if (!element.is_array() || element.size() != 2) continue;
    pairs.push_back({key_text(element[0]), &element[1]});
  }
  return pairs;
}

MapPairs object_entry_pairs(const Json& object) {
  MapPairs pairs;
  if (!object.is_object()) return pairs;
  for (auto it = object.begin(); it != object.end(); ++it) {
    pairs.push_back({entry_key(it.key()), &it.value()});
  }
  return pairs;
}

MapPairs collect_map_pairs(const Json& object, Keys array_keys, std::string_view object_key) {
  for (auto key : array_keys) {
    const Json* member = lenient::member(object, key);
    if (!member || !member->is_array()) continue;
    MapPairs pairs = pair_items(*member);
    // An array without a usable pair does not end the search; later keys and then the object still
    // get their turn.
    if (!pairs.empty()) return pairs;
  }
  const Json* fallback = lenient::member(object, object_key);
  if (fallback && fallback->is_object()) return object_entry_pairs(*fallback);
  return {};
}

}  // namespace cv::norm
