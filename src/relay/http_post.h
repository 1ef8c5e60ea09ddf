// Plain HTTP POSTs to local game integrations. They never go through a proxy
// from the environment: the games run on this machine, and a proxy would
// only see effects it has no business with, or fail to reach the game.
#pragma once

#include <chrono>
#include <string>

#include "common/curl_easy.h"

namespace cv::relay {

// Every request ends within this time, answered or not.
inline constexpr std::chrono::milliseconds kHttpRequestLimit{1500};

// One connection's worth of HTTP client; reused so that a game keeps its
// keep-alive connection. Blocking: call it from the blocking pool, and from
// one thread at a time.
class HttpPoster {
 public:
  HttpPoster();

  // Sends `body` as JSON and waits for the end of the exchange. Whether the
  // game took it is its own business: the outcome is not kept. Without an
  // HTTP library (said once on stderr) nothing is sent.
  void post(const std::string& url, const std::string& body);

 private:
  curl::Easy easy_;
  bool ready_ = false;  // the handle and both header lines are there
};

}  // namespace cv::relay
