// Documents that pages hand the host to keep (player syncs) live in memory
// and go into the game's snapshot file, so each one has a size limit.
#pragma once

#include <cstddef>

#include "common/json.h"

namespace cv::overlay::pages {

inline constexpr std::size_t kMaxPageDocumentBytes = std::size_t{1} << 20;
// Preset tokens are the page's choice: of one kind of document, those of the
// least recently reporting presets go once this many are kept.
inline constexpr std::size_t kMaxKeptPageDocuments = 1024;

// Whether the compact JSON text of `document` is at most `limit` bytes. Floats
// count at their longest form; the walk stops as soon as the limit is passed,
// so an oversized document costs no more than a fitting one.
bool page_document_fits(const Json& document, std::size_t limit = kMaxPageDocumentBytes);

}  // namespace cv::overlay::pages
