#include "normalize/unicode_text.h"

#include <unicode/ucasemap.h>
#include <unicode/uversion.h>

#include <cstdint>

#include "common/shared_library.h"
#include "common/text.h"
#include "common/utf8.h"

namespace cv::norm {
namespace {

bool is_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// ICU's case mapping, loaded the first time text that is not plain ASCII
// needs lower-casing. Most live messages never do, and ICU is one of the
// larger libraries to relocate at start-up. ICU versions its symbol names
// ("ucasemap_open_72"); its header's renaming macros give the names of the
// version we were built against, and its soname carries the same number.
#define CV_ICU_TEXT(x) CV_ICU_TEXT_(x)
#define CV_ICU_TEXT_(x) #x

class CaseMapping {
 public:
  static const CaseMapping& get() {
    static const CaseMapping mapping;
    return mapping;
  }

  // Null when ICU could not be loaded.
  explicit operator bool() const { return map_ != nullptr; }

  bool to_lower(std::string_view text, std::string& out) const {
    out.resize(text.size() + 16);
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode status = U_ZERO_ERROR;
      std::int32_t n = to_lower_(map_, out.data(), static_cast<std::int32_t>(out.size()), text.data(),
                                 static_cast<std::int32_t>(text.size()), &status);
      if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
        out.resize(static_cast<std::size_t>(n));
        continue;
      }
      if (U_FAILURE(status) || n < 0) return false;
      out.resize(static_cast<std::size_t>(n));
      return true;
    }
    return false;
  }

 private:
  CaseMapping() {
    // Without ICU, lower-casing falls back to ASCII letters only.
    shared_library::Library so("libicuuc.so." CV_ICU_TEXT(U_ICU_VERSION_MAJOR_NUM), "normalize");
    auto open = CV_ENTRY_POINT(so, ucasemap_open);
    to_lower_ = CV_ENTRY_POINT(so, ucasemap_utf8ToLower);
    if (!so.complete()) return;
    UErrorCode status = U_ZERO_ERROR;
    // The root locale: the same mapping whatever the machine's language.
    // Never closed; ICU stays loaded until the process ends.
    UCaseMap* map = open("", 0, &status);
    if (U_SUCCESS(status)) map_ = map;
  }

  UCaseMap* map_ = nullptr;
  decltype(&ucasemap_utf8ToLower) to_lower_ = nullptr;
};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string_view trim_leading_white_space(std::string_view text) { return trim_leading_unicode(text); }

std::string_view trim_white_space(std::string_view text) { return trim_unicode(text); }

std::string to_lower(std::string_view text) {
  if (is_ascii(text)) return ascii_lower(text);
  const CaseMapping& mapping = CaseMapping::get();
  if (!mapping) return ascii_lower(text);
  std::string out;
  if (!mapping.to_lower(text, out)) return std::string(text);
  return out;
}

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
