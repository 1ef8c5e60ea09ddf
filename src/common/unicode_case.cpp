#include "common/unicode_case.h"

#include <unicode/ucasemap.h>
#include <unicode/uversion.h>

#include <cstdint>

#include "common/ascii_text.h"
#include "common/shared_library.h"

namespace cv {
namespace {

bool is_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// ICU's case mapping, loaded the first time text that is not plain ASCII
// needs lower-casing. Most names never do, and ICU is one of the larger
// libraries to relocate at start-up. ICU versions its symbol names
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
    // Without ICU, lower-casing falls back to ASCII letters only. The tag
    // stays the normaliser's, the first reader of such names; the host's
    // diagnostics know the line by it.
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

}  // namespace

std::string lower_unicode(std::string_view text) {
  if (is_ascii(text)) return ascii::lowered(text);
  const CaseMapping& mapping = CaseMapping::get();
  if (!mapping) return ascii::lowered(text);
  std::string out;
  if (!mapping.to_lower(text, out)) return std::string(text);
  return out;
}

}  // namespace cv
