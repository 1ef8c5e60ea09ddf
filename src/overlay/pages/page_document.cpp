/*
 * Measures a JSON document's compact text without writing it. A budget starts at the limit, and a
 * recursive walk charges it for each value, key and separator. The first charge that does not fit
 * returns false through all the nested calls, and the document is refused.
 */
#include "overlay/pages/page_document.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "common/utf8.h"

namespace cv::overlay::pages {

namespace {

// Longest shortest-form double: "-2.2250738585072014e-308".
constexpr std::size_t kMaxDoubleChars = 24;

std::size_t digits(std::uint64_t v) {
  std::size_t n = 1;
  while (v >= 10) v /= 10, ++n;
  return n;
}

// As the writer spells it: short escapes, \u00XX for other control bytes,
// U+FFFD for each byte that is not part of a UTF-8 sequence.
std::size_t string_chars(std::string_view text) {
  // The 2 is for the quotes: a letter followed by a newline counts 2 + 1 + 2 = 5.
  std::size_t n = 2;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      char32_t cp;
      const std::size_t len = utf8::decode(text, i, cp);
      // A length of 0 means no valid sequence starts here: U+FFFD takes 3 bytes, and stepping one
      // byte keeps the loop moving.
      n += len == 0 ? 3 : len;
      i += len == 0 ? 1 : len;
      continue;
    }
    switch (c) {
      case '"': case '\\': case '\b': case '\t': case '\n': case '\f': case '\r': n += 2; break;
      default: n += c < 0x20 ? 6 : 1;
    }
    ++i;
  }
  return n;
}

class Budget {
 public:
  explicit Budget(std::size_t limit) : left_(limit) {}

  // False once the limit is passed.
  bool take(const Json& value) {
    switch (value.type()) {
      case Json::value_t::object: {
        // Braces plus the commas between members, so three members cost 2 + 2 = 4. The empty check
        // keeps size() - 1 from wrapping around.
        if (!spend(2 + (value.empty() ? 0 : value.size() - 1))) return false;
        for (auto it = value.begin(); it != value.end(); ++it) {
          // The extra 1 is the colon after the key.
          if (!spend(string_chars(it.key()) + 1) || !take(it.value())) return false;
        }
        return true;
      }
      case Json::value_t::array: {
        if (!spend(2 + (value.empty() ? 0 : value.size() - 1))) return false;
        for (const Json& element : value) {
          if (!take(element)) return false;
        }
        return true;
      }
      case Json::value_t::string: return spend(string_chars(value.get_ref<const std::string&>()));
      case Json::value_t::boolean: return spend(value.get<bool>() ? 4 : 5);
      case Json::value_t::number_integer: {
        const auto v = value.get<std::int64_t>();
        // Negating as unsigned keeps the smallest int64 from overflowing; -42 costs 1 + 2 = 3.
        return spend(v < 0 ? 1 + digits(0 - static_cast<std::uint64_t>(v)) : digits(static_cast<std::uint64_t>(v)));
      }
      case Json::value_t::number_unsigned: return spend(digits(value.get<std::uint64_t>()));
      case Json::value_t::number_float: return spend(kMaxDoubleChars);
      case Json::value_t::binary: return spend(value.get_binary().size() * 4 + 16);
      default: return spend(4);  // null, discarded
    }
  }

 private:
  bool spend(std::size_t n) {
    // Compared before subtracting, since the unsigned remainder would wrap; a document of exactly
    // the limit still fits.
    if (n > left_) return false;
    left_ -= n;
    return true;
  }

  std::size_t left_;
};

}  // namespace

bool page_document_fits(const Json& document, std::size_t limit) { return Budget(limit).take(document); }

}  // namespace cv::overlay::pages
