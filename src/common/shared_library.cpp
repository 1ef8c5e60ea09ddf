#include "common/shared_library.h"

#include <cstdio>

namespace cv::shared_library {

void* open(const char* soname, const char* tag) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    std::fprintf(stderr, "[%s] cannot load %s: %s\n", tag, soname, why ? why : "unknown error");
  }
  return handle;
}

void report_missing_entry(const char* soname, const char* tag) {
  std::fprintf(stderr, "[%s] %s lacks an entry point this service needs\n", tag, soname);
}

}  // namespace cv::shared_library
