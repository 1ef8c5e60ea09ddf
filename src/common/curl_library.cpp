/*
 * Resolves libcurl's entry points at run time into one table of function pointers, and initialises
 * the library before handing that table out. The outcome of the first attempt is kept, so after a
 * failure later callers get null again without a retry.
 */
#include "common/curl_library.h"

#include <cstdio>

#include "common/shared_library.h"

namespace cv::curl {
namespace {

// The soname of libcurl's current ABI; the headers we build against are the
// same major version.
constexpr const char* kSoname = "libcurl.so.4";

const Library* load() {
  shared_library::Library so(kSoname, "http");
  auto global_init = CV_ENTRY_POINT(so, curl_global_init);
  static const Library lib{
      .easy_init = CV_ENTRY_POINT(so, curl_easy_init),
      .easy_setopt = CV_ENTRY_POINT(so, curl_easy_setopt),
      .easy_perform = CV_ENTRY_POINT(so, curl_easy_perform),
      .easy_getinfo = CV_ENTRY_POINT(so, curl_easy_getinfo),
      .easy_reset = CV_ENTRY_POINT(so, curl_easy_reset),
      .easy_cleanup = CV_ENTRY_POINT(so, curl_easy_cleanup),
      .slist_append = CV_ENTRY_POINT(so, curl_slist_append),
      .slist_free_all = CV_ENTRY_POINT(so, curl_slist_free_all),
      .url = CV_ENTRY_POINT(so, curl_url),
      .url_set = CV_ENTRY_POINT(so, curl_url_set),
      .url_get = CV_ENTRY_POINT(so, curl_url_get),
      .url_cleanup = CV_ENTRY_POINT(so, curl_url_cleanup),
      .free = CV_ENTRY_POINT(so, curl_free),
  };
  // Must stay ahead of the global_init call, which goes through one of the pointers looked up
  // above.
  if (!so.complete()) return nullptr;
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    std::fprintf(stderr, "[http] cannot initialise %s\n", kSoname);
    return nullptr;
  }
  return &lib;
}

}  // namespace

const Library* library() {
  // Concurrent first callers wait here for a single load(), so the global initialisation is not
  // run twice.
  static const Library* loaded = load();
  return loaded;
}

}  // namespace cv::curl
