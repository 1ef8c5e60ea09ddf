/*
 * Opens a library as the object is built and keeps the outcome, which complete() later reports.
 */
#include "common/shared_library.h"

#include <cstdio>

namespace cv::shared_library {

Library::Library(const char* soname, const char* tag) : soname_(soname), tag_(tag) {
  handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = ::dlerror();
    std::fprintf(stderr, "[%s] cannot load %s: %s\n", tag, soname, why ? why : "unknown error");
  }
}

bool Library::complete() const {
  // The constructor has already printed why, so nothing more is said.
  if (!handle_) return false;
  if (missing_) std::fprintf(stderr, "[%s] %s lacks an entry point this service needs\n", tag_, soname_);
  return !missing_;
}

}  // namespace cv::shared_library
