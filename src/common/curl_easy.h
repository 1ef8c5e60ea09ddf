// One libcurl transfer handle and the request headers it sends, owned
// together: both are freed whichever way the caller leaves, and a handle
// kept for reuse keeps its connection alive between requests.
#pragma once

#include "common/curl_library.h"

namespace cv::curl {

class Easy {
 public:
  // Empty (false) when libcurl can't be loaded or can't make a handle.
  Easy();
  ~Easy();
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;

  explicit operator bool() const { return handle_ != nullptr; }

  // Adds a request header line; false, with the list as it was, when it
  // can't be. The list goes out with the request only after use_headers().
  bool add_header(const char* line);
  void use_headers() { set(CURLOPT_HTTPHEADER, headers_); }

  template <typename T>
  CURLcode set(CURLoption option, T value) {
    return lib_->easy_setopt(handle_, option, value);
  }

  // Reads what the last transfer learnt; `out` is left alone when libcurl
  // has no answer.
  template <typename T>
  void info(CURLINFO what, T* out) const {
    lib_->easy_getinfo(handle_, what, out);
  }

  CURLcode perform() { return lib_->easy_perform(handle_); }

  // Every option back to its default; the headers and connections stay.
  void reset() { lib_->easy_reset(handle_); }

 private:
  const Library* lib_ = nullptr;
  CURL* handle_ = nullptr;
  curl_slist* headers_ = nullptr;
};

}  // namespace cv::curl
