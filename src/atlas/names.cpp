/*
 * Decides which text may serve as a name and rewrites the rest into small ASCII alphabets. The
 * checks refuse a text whole, while the marker, token and key functions replace what does not fit
 * and cut what is too long. Non-ASCII text is measured in UTF-16 units through next_unit, so cuts
 * fall between code points. The results become map keys, variant names and tree keys, so changing
 * a rule changes which frames are grouped together.
 */
#include "atlas/names.h"

#include <array>
#include <cstdint>

#include "atlas/limits.h"
#include "common/js_number.h"
#include "common/text.h"
#include "common/utf8.h"

namespace cv::atlas {

namespace {

// Plain range tests do not depend on the locale, and no byte of a multi-byte UTF-8 character
// passes them.
constexpr bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_name_char(char c) {
  return is_letter(c) || is_digit(c) || c == '$' || c == '-' || c == ':' || c == '_';
}
constexpr bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_token_char(char c) { return is_letter(c) || is_digit(c) || c == '-' || c == '.' || c == '_'; }

template <class Rest>
bool name_of(std::string_view s, std::size_t max_bytes, Rest rest) {
  // Comparing bytes is enough for the length, since an accepted name is pure ASCII.
  if (s.empty() || s.size() > max_bytes) return false;
  if (!is_letter(s[0]) && s[0] != '!') return false;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (!rest(s[i])) return false;
  }
  return true;
}

// One code point at `pos` with its UTF-16 width; moves `pos` past it.
struct Unit {
  char32_t cp;
  std::size_t width;
};
Unit next_unit(std::string_view s, std::size_t& pos) {
  char32_t cp = utf8::next(s, pos);
  // Code points from 0x10000 up take a surrogate pair in UTF-16, hence width 2.
  return {cp, cp >= 0x10000 ? std::size_t{2} : std::size_t{1}};
}

// The first `units` UTF-16 units of `s`, each unit that `keep` refuses as "_".
template <class Keep>
std::string replace_units(std::string_view s, std::size_t units, Keep keep) {
  std::string out;
  std::size_t used = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    std::size_t at = pos;
    Unit u = next_unit(s, pos);
    // A character of width 2 with one unit left ends the output, as half a pair cannot be kept.
    if (used + u.width > units) break;
    used += u.width;
    if (u.cp < 0x80 && keep(s[at])) {
      out.push_back(s[at]);
    } else {
      // One underscore per unit keeps the UTF-16 length: an emoji becomes "__".
      out.append(u.width, '_');
    }
  }
  return out;
}

// Numbers arrive as ASCII, so a cut at any byte is harmless. The plus sign of an exponent is
// replaced: "1e+21" gives "1e_21".
std::string number_token(std::string text) {
  if (text.size() > kTokenUnits) text.resize(kTokenUnits);
  for (char& c : text) {
    if (!is_token_char(c)) c = '_';
  }
  return text;
}

std::string string_token(std::string_view s) {
  std::size_t start = s.size() > 0 && s[0] == '-' ? 1 : 0;
  bool integer = start < s.size();
  for (std::size_t i = start; i < s.size() && integer; ++i) integer = is_digit(s[i]);
  // Text that is wholly an integer keeps its digits, so "-12" stays "-12". A lone "-" is no
  // integer and goes through the rewriting below.
  if (integer) return std::string(s.substr(0, kTokenUnits));

  std::string out;
  std::size_t read = 0;
  for (std::size_t pos = 0; pos < s.size() && read < kTokenReadUnits && out.size() < kRewrittenTokenUnits;) {
    std::size_t at = pos;
    Unit u = next_unit(s, pos);
    read += u.width;
    if (is_digit(s[at])) {
      while (pos < s.size() && is_digit(s[pos]) && read < kTokenReadUnits) ++pos, ++read;
      // A run of digits shrinks to one "#", so texts that differ only in embedded numbers share a
      // token: "gift 20x" and "gift 5x" both give "gift_#x". A literal "#" in the input turns into
      // "_".
      out.push_back('#');
    } else if (u.cp < 0x80 && is_token_char(s[at])) {
      out.push_back(s[at]);
    } else {
      // The size is tested again here because a wide character may add two underscores when only
      // one still fits.
      for (std::size_t k = 0; k < u.width && out.size() < kRewrittenTokenUnits; ++k) out.push_back('_');
    }
  }
  return out;
}

}  // namespace

std::size_t utf16_length(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    // ASCII bytes are counted without decoding. Otherwise a two-byte "é" adds 1 and a four-byte
    // emoji adds 2.
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos, ++n;
      continue;
    }
    n += next_unit(text, pos).width;
  }
  return n;
}

std::size_t utf16_prefix_bytes(std::string_view text, std::size_t units) {
  std::size_t used = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    Unit u = next_unit(text, next);
    if (used + u.width > units) break;
    used += u.width;
    // `pos` advances only after the character has fitted, so the result is always a character
    // boundary. For an emoji followed by "a", 2 units give 4 bytes and 1 unit gives 0.
    pos = next;
  }
  return pos;
}

bool is_frame_type_name(std::string_view name) {
  // "#" is not accepted, which keeps a raw method from looking like a variant name made by
  // derived_name.
  return name_of(name, 81, [](char c) { return is_letter(c) || is_digit(c) || c == '!' || c == '-' || c == '.' || c == '/' || c == '_'; });
}

bool is_valid_atlas_type_name(std::string_view name) {
  // Adds the "#" and ":" that variant names contain. A raw name of 81 bytes, "#" and a signature
  // of 160 make 242, so the longest variants fail here and get no samples.
  return name_of(name, 201, [](char c) {
    return is_letter(c) || is_digit(c) || c == '!' || c == '#' || c == '-' || c == '.' || c == '/' || c == ':' || c == '_';
  });
}

bool is_creator_name(std::string_view name) {
  if (name.empty()) return false;
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < name.size();) {
    Unit u = next_unit(name, pos);
    // Control characters refuse the whole name instead of being replaced; other Unicode is
    // allowed.
    if (u.cp < 32 || u.cp == 127) return false;
    units += u.width;
    if (units > kCreatorUnits) return false;
  }
  return true;
}

bool is_path_text(std::string_view path) {
  if (path.empty() || path.size() > 240) return false;
  for (char c : path) {
    bool ok = is_letter(c) || is_digit(c);
    switch (c) {
      case '"': case '#': case '$': case '*': case '-': case '.': case '/': case ':': case '[': case ']': case '_':
        ok = true;
        break;
      default:
        break;
    }
    if (!ok) return false;
  }
  return true;
}

bool is_atlas_name_char(char c) { return is_name_char(c); }

std::string sanitize_marker_name(std::string_view name) {
  std::string out = replace_units(name, kMarkerUnits, is_token_char);
  // An empty name becomes "_", so a marker never ends at its slash.
  return out.empty() ? "_" : out;
}

std::string creator_from_user_name(std::string_view user_name) {
  std::string_view s = trim_unicode(user_name);
  while (!s.empty() && s.front() == '@') s.remove_prefix(1);
  // The second trim handles spaces behind the signs: " @@ user1 " gives "user1". Whatever fails
  // the check becomes "_unknown", the collector's initial creator.
  s = trim_unicode(s);
  return is_creator_name(s) ? std::string(s) : "_unknown";
}

std::string atlas_display_token(std::initializer_list<const Json*> candidates) {
  for (const Json* v : candidates) {
    // Null and empty strings pass the turn to the next candidate, but 0 and false count as values.
    if (!v || v->is_null()) continue;
    if (v->is_string() && v->get_ref<const std::string&>().empty()) continue;
    switch (v->type()) {
      case Json::value_t::boolean: return v->get<bool>() ? "true" : "false";
      case Json::value_t::number_integer: return number_token(std::to_string(v->get<std::int64_t>()));
      case Json::value_t::number_unsigned: return number_token(std::to_string(v->get<std::uint64_t>()));
      case Json::value_t::number_float: return number_token(js_number_to_string(v->get<double>()));
      case Json::value_t::string: return string_token(v->get_ref<const std::string&>());
      // An object or array ends the search with an empty token; later candidates are not tried.
      default: return {};
    }
  }
  return {};
}

std::string_view atlas_key_text(std::string_view key, std::string& scratch) {
  // The result may view a literal, `key` itself or `scratch`, so it lasts only as long as those
  // stay unchanged.
  if (key.empty()) return "\"\"";
  // Every key of every walked object comes through here: one table lookup
  // per character.
  enum : std::uint8_t { kDigit = 1, kHex = 2, kName = 4 };
  static constexpr auto kClass = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
      const char ch = static_cast<char>(c);
      t[c] = static_cast<std::uint8_t>((is_digit(ch) ? kDigit : 0) | (is_hex(ch) ? kHex : 0) |
                                       (is_name_char(ch) ? kName : 0));
    }
    return t;
  }();
  // A class bit survives only if every character has it.
  std::uint8_t all = kDigit | kHex | kName;
  for (char c : key) all &= kClass[static_cast<unsigned char>(c)];
  // All-ASCII tests, so bytes are UTF-16 units here.
  if ((all & kDigit) || ((all & kHex) && key.size() >= kHexKeyMinUnits)) return "#";
  if ((all & kName) && key.size() <= kMaxKeyUnits) return key;
  // Only unusual or overlong keys pay for a rewritten copy: "a.b" becomes "a_b".
  scratch = replace_units(key, kMaxKeyUnits, is_atlas_name_char);
  return scratch;
}

}  // namespace cv::atlas
