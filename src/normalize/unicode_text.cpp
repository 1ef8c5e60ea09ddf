#include "normalize/unicode_text.h"

#include "common/text.h"
#include "common/utf8.h"

namespace cv::norm {

std::string_view trim_leading_white_space(std::string_view text) { return trim_leading_unicode(text); }

std::string_view trim_white_space(std::string_view text) { return trim_unicode(text); }

std::optional<std::string> latin1_bytes(std::string_view text, std::size_t count) {
  // Each code point takes one or two bytes, so a cheap length check rules
  // out most names before decoding.
  if (text.size() < count || text.size() > 2 * count) return std::nullopt;
  std::string bytes;
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c;
    std::size_t len = utf8::decode(text, i, c);
    if (len == 0 || c > 0xFF || bytes.size() == count) return std::nullopt;
    bytes.push_back(static_cast<char>(c));
    i += len;
  }
  if (bytes.size() != count) return std::nullopt;
  return bytes;
}

}  // namespace cv::norm
