// The worker of a game that takes effects as HTTP POSTs: one request at a
// time, each bounded in time, with a short pause between them.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "runtime/channel.h"
#include "host/relay_config.h"
#include "relay/relay_job.h"

namespace cv::relay {

struct HttpRequest {
  std::string url;
  std::string body;
};

// The POST a game gets for `job`; nothing for a target whose protocol is not
// exactly "http", whose jobs are dropped.
std::optional<HttpRequest> http_request_for(const GameTarget& target, const RelayJob& job);

// Runs until `jobs` is closed.
boost::asio::awaitable<void> run_http_relay_worker(GameTarget target, rt::Receiver<RelayJob> jobs,
                                                   std::chrono::milliseconds pause_after_job = std::chrono::milliseconds(60));

}  // namespace cv::relay
