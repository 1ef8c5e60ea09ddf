#include "common/curl_library.h"

#include <cstdio>

#include "common/shared_library.h"

namespace cv::curl {
namespace {

// The soname of libcurl's current ABI; the headers we build against are the
// same major version.
constexpr const char* kSoname = "libcurl.so.4";

const Library* load() {
  void* handle = shared_library::open(kSoname, "http");
  if (!handle) return nullptr;
  using shared_library::resolve;
  static Library lib;
  CURLcode (*global_init)(long) = nullptr;
  bool ok = resolve(handle, "curl_global_init", global_init) && resolve(handle, "curl_easy_init", lib.easy_init) &&
            resolve(handle, "curl_easy_setopt", lib.easy_setopt) &&
            resolve(handle, "curl_easy_perform", lib.easy_perform) &&
            resolve(handle, "curl_easy_getinfo", lib.easy_getinfo) &&
            resolve(handle, "curl_easy_reset", lib.easy_reset) &&
            resolve(handle, "curl_easy_cleanup", lib.easy_cleanup) &&
            resolve(handle, "curl_slist_append", lib.slist_append) &&
            resolve(handle, "curl_slist_free_all", lib.slist_free_all) && resolve(handle, "curl_url", lib.url) &&
            resolve(handle, "curl_url_set", lib.url_set) && resolve(handle, "curl_url_get", lib.url_get) &&
            resolve(handle, "curl_url_cleanup", lib.url_cleanup) && resolve(handle, "curl_free", lib.free);
  if (!ok) {
    shared_library::report_missing_entry(kSoname, "http");
    return nullptr;
  }
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    std::fprintf(stderr, "[http] cannot initialise %s\n", kSoname);
    return nullptr;
  }
  // Never unloaded: handles made from it may live until the process ends.
  return &lib;
}

}  // namespace

const Library* library() {
  static const Library* loaded = load();
  return loaded;
}

}  // namespace cv::curl
