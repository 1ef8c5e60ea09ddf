#include "common/curl_easy.h"

namespace cv::curl {

Easy::Easy() : lib_(library()) {
  if (lib_) handle_ = lib_->easy_init();
}

Easy::~Easy() {
  if (!lib_) return;
  if (handle_) lib_->easy_cleanup(handle_);
  lib_->slist_free_all(headers_);
}

bool Easy::add_header(const char* line) {
  if (!handle_) return false;
  // On failure libcurl returns null and leaves the list untouched.
  curl_slist* grown = lib_->slist_append(headers_, line);
  if (!grown) return false;
  headers_ = grown;
  return true;
}

}  // namespace cv::curl
