// Opening a system library at run time, for the few that only some runs
// need (see curl_library.h, crypto_library.h).
#pragma once

#include <dlfcn.h>

namespace cv::shared_library {

// Opens `soname` for the rest of the process; null, said once on stderr
// under `tag`, when it can't be.
void* open(const char* soname, const char* tag);

// Looks `name` up in `handle`; false when it is missing.
template <typename Fn>
bool resolve(void* handle, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(::dlsym(handle, name));
  return out != nullptr;
}

// Says on stderr that `soname` lacks an entry point the service needs.
void report_missing_entry(const char* soname, const char* tag);

}  // namespace cv::shared_library
