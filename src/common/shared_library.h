// Opening a system library at run time, for the few whose dependency chains
// are heavy and that only some runs need (see curl_library.h, and ICU's case
// mapping in unicode_case.cpp).
#pragma once

#include <dlfcn.h>

namespace cv::shared_library {

// A library opened by soname for the rest of the process (never closed:
// what was made from it may live until the end). Entry points come out with
// the type of a pointer to the function the header declares, through
// CV_ENTRY_POINT, so a signature that differs from the header's does not
// compile.
class Library {
 public:
  // Opens `soname`; when it can't be, says so once on stderr under `tag`.
  Library(const char* soname, const char* tag);
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Use CV_ENTRY_POINT rather than naming `Fn` by hand. Null when the
  // library is not open or lacks `name`.
  template <typename Fn>
  Fn find(const char* name) {
    void* found = handle_ ? ::dlsym(handle_, name) : nullptr;
    missing_ = missing_ || !found;
    return reinterpret_cast<Fn>(found);
  }

  // True when the library opened and had every entry point looked up so
  // far; otherwise false, and a missing entry point is said on stderr.
  bool complete() const;

 private:
  const char* soname_;
  const char* tag_;
  void* handle_ = nullptr;
  bool missing_ = false;
};

}  // namespace cv::shared_library

// The entry point `fn` of `library`, typed as the header declares `fn`. The
// name passes through the header's macros first, so libraries that version
// their symbol names (ICU's "ucasemap_open_72") resolve to the right one.
#define CV_ENTRY_POINT(library, fn) (library).find<decltype(&fn)>(CV_ENTRY_POINT_NAME(fn))
#define CV_ENTRY_POINT_NAME(fn) CV_ENTRY_POINT_TEXT(fn)
#define CV_ENTRY_POINT_TEXT(fn) #fn
