/*
 * Ends the core's shutdown in two stages: first the overlay server's end, then the writer's. The
 * second is a plain timed wait or, while the host's output drains, a polling loop that may outlast
 * the deadline.
 */
#include "app/components_end.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace cv {

namespace asio = boost::asio;

namespace {

// How often the wait for a draining writer looks whether the host still
// takes what it is given.
constexpr auto kDrainLook = std::chrono::milliseconds(20);

}  // namespace

asio::awaitable<bool> await_components_end(CoreState& core, rt::Wake& writer_done,
                                           std::chrono::steady_clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  // An absolute expiry shared by both stages: time the server uses up is gone for the writer, and
  // once it has passed, a further wait on it completes at once.
  asio::steady_timer limit(ex, deadline);
  boost::system::error_code ec1, ec2;
  if (core.overlay_ended) {
    co_await (core.overlay_ended->wait(asio::redirect_error(asio::use_awaitable, ec1)) ||
              limit.async_wait(asio::redirect_error(asio::use_awaitable, ec2)));
  }
  core.overlay_events.reset();
  const HostEnding* ending = core.ending.get();
  if (!ending || !ending->draining() || ending->interrupted()) {
    auto first = co_await (writer_done.wait(asio::redirect_error(asio::use_awaitable, ec1)) ||
                           limit.async_wait(asio::redirect_error(asio::use_awaitable, ec2)));
    co_return first.index() == 0;
  }
  for (;;) {
    // Looked at on each turn ahead of the deadline, so a stalled host ends the wait even with time
    // left.
    if (ending->host_stalled()) co_return false;
    // Past the deadline only for a host that still takes what it is given.
    const bool past = std::chrono::steady_clock::now() >= deadline;
    // An interrupt that arrives during the drain does not cut this loop short before the deadline;
    // it only takes away the extension.
    if (past && (ending->writer_quiet() || ending->interrupted())) co_return false;
    asio::steady_timer look(ex, kDrainLook);
    auto first = co_await (writer_done.wait(asio::redirect_error(asio::use_awaitable, ec1)) ||
                           look.async_wait(asio::redirect_error(asio::use_awaitable, ec2)));
    if (first.index() == 0) co_return true;
  }
}

}  // namespace cv
