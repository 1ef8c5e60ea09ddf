#include "relay/tcp_worker.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "common/json_writer.h"

namespace cv::relay {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using error_code = boost::system::error_code;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Keeps a failing accept (out of descriptors, say) from spinning.
constexpr std::chrono::milliseconds kFailedAcceptPause{50};

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(use_tuple);
}

// The listener and its current client. The job loop, the accept loop and
// the client's reader share it; all of them run on the worker's strand.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  using Client = std::shared_ptr<tcp::socket>;

  Listener(tcp::acceptor acceptor, ConnectedFlag connected)
      : acceptor_(std::move(acceptor)), connected_(std::move(connected)) {}

  void start() { asio::co_spawn(acceptor_.get_executor(), accept_loop(shared_from_this()), asio::detached); }

  const Client& client() const { return client_; }

  // Drops `client` if it is still the current one; a replaced client has
  // been closed already and must not take the new one down with it.
  void drop(const Client& client) {
    if (!client || client != client_) return;
    close(*client_);
    client_.reset();
    connected_->store(false);
  }

  void stop() {
    stopped_ = true;
    error_code ignored;
    acceptor_.close(ignored);
    drop(client_);
  }

 private:
  static void close(tcp::socket& socket) {
    error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  void adopt(tcp::socket socket) {
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    if (client_) close(*client_);
    client_ = std::make_shared<tcp::socket>(std::move(socket));
    connected_->store(true);
    asio::co_spawn(acceptor_.get_executor(), read_loop(shared_from_this(), client_), asio::detached);
  }

  static asio::awaitable<void> accept_loop(std::shared_ptr<Listener> self) {
    for (;;) {
      auto [ec, socket] = co_await self->acceptor_.async_accept(use_tuple);
      if (self->stopped_) co_return;
      if (ec) {
        co_await sleep_for(kFailedAcceptPause);
        continue;
      }
      self->adopt(std::move(socket));
    }
  }

  // Games may talk back; nothing they say is used, it is only read so
  // that the end of the connection is noticed.
  static asio::awaitable<void> read_loop(std::shared_ptr<Listener> self, Client client) {
    std::array<char, 1024> buffer;
    for (;;) {
      auto [ec, n] = co_await client->async_read_some(asio::buffer(buffer), use_tuple);
      if (ec) break;
    }
    self->drop(client);
  }

  tcp::acceptor acceptor_;
  ConnectedFlag connected_;
  Client client_;
  bool stopped_ = false;
};

bool try_listen(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, error_code& ec) {
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(tcp::socket::max_listen_connections, ec);
  if (ec) {
    error_code ignored;
    acceptor.close(ignored);
  }
  return !ec;
}

// The address may still be held by the worker this one replaces, which
// lets go of it once its abort reaches it; hence the retries. A worker that
// cannot bind closes its queue before it says so, so that no job is queued
// for a game nobody listens for, and the next configure replaces it.
asio::awaitable<std::optional<tcp::acceptor>> bind_listener(const std::string& label, const GameTarget& target,
                                                            const TcpWorkerOptions& options,
                                                            rt::Receiver<RelayJob>& jobs) {
  auto ex = co_await asio::this_coro::executor;
  const std::string host = target.host.empty() ? "127.0.0.1" : target.host;
  const std::string port = std::to_string(target.port);
  tcp::resolver resolver(ex);
  error_code last;
  for (int attempt = 1; attempt <= options.bind_attempts; ++attempt) {
    auto [ec, endpoints] = co_await resolver.async_resolve(host, port, tcp::resolver::numeric_service, use_tuple);
    last = ec;
    if (!ec && endpoints.empty()) last = asio::error::host_not_found;
    for (const auto& entry : endpoints) {
      tcp::acceptor acceptor(ex);
      if (try_listen(acceptor, entry.endpoint(), last)) co_return std::optional<tcp::acceptor>(std::move(acceptor));
    }
    if (attempt < options.bind_attempts) co_await sleep_for(options.bind_pause);
  }
  jobs.close();
  const std::string line = "[relay] " + label + ": cannot bind " + host + ":" + port + ": " + last.message() + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  co_return std::nullopt;
}

asio::awaitable<void> send_job(Listener& listener, const RelayJob& job, std::chrono::milliseconds timeout) {
  auto client = listener.client();
  if (!client) co_return;
  std::string line = json::dump(build_relay_request(job, "tcp"));
  line += '\n';

  // The watchdog cancels a write still stuck when it fires. Only the write's
  // own outcome drops the client: a write that completed as the watchdog
  // fired is no stuck write, and a cancelled one may have left half a line.
  asio::steady_timer watchdog(co_await asio::this_coro::executor, timeout);
  auto [order, ec, written, timer_ec] =
      co_await asio::experimental::make_parallel_group(asio::async_write(*client, asio::buffer(line), asio::deferred),
                                                       watchdog.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (ec) listener.drop(client);
}

}  // namespace

asio::awaitable<void> run_tcp_relay_worker(std::string label, GameTarget target, rt::Receiver<RelayJob> jobs,
                                           ConnectedFlag connected, TcpWorkerOptions options) {
  auto acceptor = co_await bind_listener(label, target, options, jobs);
  if (!acceptor) co_return;
  auto listener = std::make_shared<Listener>(std::move(*acceptor), std::move(connected));
  listener->start();
  // However the worker ends (its queue closed, or aborted by a configure
  // that let it go) the address and the client go with it.
  struct StopOnExit {
    std::shared_ptr<Listener> listener;
    ~StopOnExit() { listener->stop(); }
  } stop_on_exit{listener};
  while (auto job = co_await jobs.recv()) {
    co_await send_job(*listener, *job, options.write_timeout);
    co_await sleep_for(options.pause_after_job);
  }
}

}  // namespace cv::relay
