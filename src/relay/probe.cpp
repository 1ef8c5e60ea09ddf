/*
 * Tests a TCP address by racing a resolve and connect against a timer. Whichever finishes first
 * decides the outcome, and a failed lookup counts as refused, just like a failed connect.
 */
#include "relay/probe.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

namespace cv::relay {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
// Errors come back as values. The || below waits for the first branch that does not throw, so a
// thrown connect error would leave the timer to win and turn a refusal into a timeout.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

asio::awaitable<bool> connect_once(std::string host, std::string port) {
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  auto [resolve_error, endpoints] = co_await resolver.async_resolve(host, port, tcp::resolver::numeric_service, use_tuple);
  if (resolve_error) co_return false;
  tcp::socket socket(ex);
  auto [connect_error, endpoint] = co_await asio::async_connect(socket, endpoints, use_tuple);
  // The socket is local, so the connection closes as this coroutine ends.
  co_return !connect_error;
}

}  // namespace

asio::awaitable<ConnectOutcome> try_connect(std::string host, std::uint16_t port,
                                            std::chrono::steady_clock::time_point deadline) {
  // Left to the resolver, an empty host would mean this machine.
  if (host.empty()) co_return ConnectOutcome::Refused;
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  std::string service = std::to_string(port);
  // The branch that loses is cancelled; index 0 is the connect, index 1 the timer.
  auto outcome = co_await (connect_once(std::move(host), std::move(service)) || timer.async_wait(use_tuple));
  if (outcome.index() == 1) co_return ConnectOutcome::TimedOut;
  co_return std::get<0>(outcome) ? ConnectOutcome::Connected : ConnectOutcome::Refused;
}

}  // namespace cv::relay
