/*
 * Sends one JSON POST per call over a reused curl handle. The constructor builds the header lines
 * once, and each call applies them again after its reset.
 */
#include "relay/http_post.h"

namespace cv::relay {

namespace {

// libcurl takes any count other than the full size as a write error and ends the transfer.
std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

}  // namespace

// libcurl would otherwise hold large bodies back for a 100-continue.
HttpPoster::HttpPoster()
    : ready_(easy_ && easy_.add_header("content-type: application/json") && easy_.add_header("Expect:")) {}

void HttpPoster::post(const std::string& url, const std::string& body) {
  if (!ready_) return;
  easy_.reset();
  easy_.set(CURLOPT_URL, url.c_str());
  easy_.set(CURLOPT_PROTOCOLS_STR, "http");
  easy_.set(CURLOPT_NOPROXY, "*");
  easy_.set(CURLOPT_NOSIGNAL, 1L);
  easy_.set(CURLOPT_TIMEOUT_MS, static_cast<long>(kHttpRequestLimit.count()));
  easy_.set(CURLOPT_POST, 1L);
  // libcurl does not copy these bytes, so `body` must outlive perform().
  easy_.set(CURLOPT_POSTFIELDS, body.data());
  easy_.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  easy_.use_headers();
  easy_.set(CURLOPT_WRITEFUNCTION, &discard_body);
  easy_.perform();
}

}  // namespace cv::relay
