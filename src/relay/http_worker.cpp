/*
 * Turns queued relay jobs into HTTP POSTs, strictly one after another. The loop takes a job,
 * builds its request, has the blocking pool send it and then pauses, so jobs that arrive meanwhile
 * stay in the channel.
 */
#include "relay/http_worker.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <utility>

#include "common/json_writer.h"
#include "runtime/blocking.h"
#include "relay/http_post.h"

namespace cv::relay {

namespace asio = boost::asio;

std::optional<HttpRequest> http_request_for(const GameTarget& target, const RelayJob& job) {
  if (target.protocol != "http") return std::nullopt;
  return HttpRequest{"http://" + target.host + ":" + std::to_string(target.port) + "/",
                     json::dump(build_relay_request(job, target.protocol))};
}

asio::awaitable<void> run_http_relay_worker(GameTarget target, rt::Receiver<RelayJob> jobs,
                                            std::chrono::milliseconds pause_after_job) {
  std::shared_ptr<HttpPoster> poster;
  while (auto job = co_await jobs.recv()) {
    auto request = http_request_for(target, *job);
    // A job dropped here costs no pause.
    if (!request) continue;
    if (!poster) poster = std::make_shared<HttpPoster>();
    // Named, not a temporary: g++ 12 destroys a temporary with a destructor
    // twice when it sits inside a co_await expression.
    auto send = [poster, request = std::move(*request)] { poster->post(request.url, request.body); };
    co_await rt::run_blocking(std::move(send));
    asio::steady_timer pause(co_await asio::this_coro::executor, pause_after_job);
    // A timer error comes back as a value here instead of being thrown out of the loop.
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace cv::relay
