#include "relay/http_post.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace cv::relay {

namespace {

std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

}  // namespace

void relay_http_client_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      std::fputs("[relay] cannot create the HTTP client\n", stderr);
      std::abort();
    }
  });
}

HttpPoster::HttpPoster() {
  relay_http_client_init();
  curl_ = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "content-type: application/json");
  // libcurl would otherwise hold large bodies back for a 100-continue.
  if (headers) headers = curl_slist_append(headers, "Expect:");
  headers_ = headers;
}

HttpPoster::~HttpPoster() {
  curl_easy_cleanup(static_cast<CURL*>(curl_));
  curl_slist_free_all(static_cast<curl_slist*>(headers_));
}

void HttpPoster::post(const std::string& url, const std::string& body) {
  auto* curl = static_cast<CURL*>(curl_);
  if (!curl || !headers_) return;
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(kHttpRequestLimit.count()));
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(headers_));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard_body);
  curl_easy_perform(curl);
}

}  // namespace cv::relay
