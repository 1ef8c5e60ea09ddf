#include "relay/http_post.h"

#include "common/curl_library.h"

namespace cv::relay {

namespace {

std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

}  // namespace

HttpPoster::HttpPoster() : lib_(curl::library()) {
  if (!lib_) return;
  curl_ = lib_->easy_init();
  curl_slist* headers = lib_->slist_append(nullptr, "content-type: application/json");
  // libcurl would otherwise hold large bodies back for a 100-continue.
  if (headers) headers = lib_->slist_append(headers, "Expect:");
  headers_ = headers;
}

HttpPoster::~HttpPoster() {
  if (!lib_) return;
  if (curl_) lib_->easy_cleanup(static_cast<CURL*>(curl_));
  lib_->slist_free_all(static_cast<curl_slist*>(headers_));
}

void HttpPoster::post(const std::string& url, const std::string& body) {
  auto* curl = static_cast<CURL*>(curl_);
  if (!curl || !headers_) return;
  const curl::Library& c = *lib_;
  c.easy_reset(curl);
  c.easy_setopt(curl, CURLOPT_URL, url.c_str());
  c.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  c.easy_setopt(curl, CURLOPT_NOPROXY, "*");
  c.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(kHttpRequestLimit.count()));
  c.easy_setopt(curl, CURLOPT_POST, 1L);
  c.easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  c.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  c.easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(headers_));
  c.easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard_body);
  c.easy_perform(curl);
}

}  // namespace cv::relay
