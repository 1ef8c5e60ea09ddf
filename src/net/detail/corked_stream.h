// A stream layer under the WebSocket stream that gathers what is written
// while "corked" and sends it in one system call on uncork. Fan-out writes
// many small frames to each socket; one send per frame would cost a system
// call (and a loopback receive) each. Every write completes at once after
// copying; callers that want back-pressure wait for flushed().
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <memory>
#include <string>

namespace cv::net::detail {

template <class NextLayer>
class CorkedStream {
 public:
  using executor_type = typename NextLayer::executor_type;
  using next_layer_type = NextLayer;

  explicit CorkedStream(NextLayer&& next)
      : next_(std::move(next)), state_(std::make_shared<State>(next_.get_executor())) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  NextLayer& next_layer() noexcept { return next_; }
  const NextLayer& next_layer() const noexcept { return next_; }

  // Gathers from here on; `expected` bytes are reserved up front.
  void cork(std::size_t expected = 0) {
    state_->corked = true;
    state_->pending.reserve(state_->pending.size() + expected);
  }
  void uncork() {
    state_->corked = false;
    kick();
  }
  std::size_t pending_bytes() const { return state_->pending.size(); }
  const boost::beast::error_code& error() const { return state_->error; }

  // Completes once nothing is pending or in flight.
  boost::asio::awaitable<void> flushed() {
    auto state = state_;
    while (state->flushing || (!state->pending.empty() && !state->error)) {
      state->idle.expires_at(boost::asio::steady_timer::time_point::max());
      co_await state->idle.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
  }

  template <class MutableBufferSequence, class ReadToken>
  auto async_read_some(const MutableBufferSequence& buffers, ReadToken&& token) {
    return next_.async_read_some(buffers, std::forward<ReadToken>(token));
  }

  template <class ConstBufferSequence, class WriteToken>
  auto async_write_some(const ConstBufferSequence& buffers, WriteToken&& token) {
    return boost::asio::async_initiate<WriteToken, void(boost::beast::error_code, std::size_t)>(
        [this](auto handler, const ConstBufferSequence& bufs) {
          auto& st = *state_;
          if (!st.corked && !st.flushing && st.pending.empty() && !st.error) {
            // Nothing gathered or in flight: straight through.
            next_.async_write_some(bufs, std::move(handler));
            return;
          }
          std::size_t n = 0;
          boost::beast::error_code ec = state_->error;
          if (!ec) {
            for (auto b : boost::beast::buffers_range_ref(bufs)) {
              state_->pending.append(static_cast<const char*>(b.data()), b.size());
              n += b.size();
            }
            kick();
          }
          auto ex = boost::asio::get_associated_executor(handler, get_executor());
          boost::asio::post(ex, boost::beast::bind_front_handler(std::move(handler), ec, n));
        },
        token, buffers);
  }

 private:
  struct State {
    explicit State(executor_type ex) : idle(ex) {}
    std::string pending;
    bool corked = false;
    bool flushing = false;
    boost::beast::error_code error;
    boost::asio::steady_timer idle;
  };

  void kick() {
    auto& s = *state_;
    if (s.corked || s.flushing || s.pending.empty() || s.error) return;
    s.flushing = true;
    boost::asio::co_spawn(get_executor(), flush(state_, &next_), boost::asio::detached);
  }

  // Owns the state; the socket is only touched while writes succeed, and a
  // destroyed stream closes its socket, failing the write in flight.
  static boost::asio::awaitable<void> flush(std::shared_ptr<State> state, NextLayer* next) {
    while (!state->pending.empty() && !state->corked) {
      std::string out;
      out.swap(state->pending);
      auto [ec, n] = co_await boost::asio::async_write(*next, boost::asio::buffer(out),
                                                       boost::asio::as_tuple(boost::asio::use_awaitable));
      if (ec) {
        state->error = ec;
        state->pending.clear();
        break;
      }
    }
    state->flushing = false;
    state->idle.cancel();
  }

  NextLayer next_;
  std::shared_ptr<State> state_;

  template <class N, class Handler>
  friend void async_teardown(boost::beast::role_type role, CorkedStream<N>& stream, Handler&& handler);
  template <class N>
  friend void teardown(boost::beast::role_type role, CorkedStream<N>& stream, boost::beast::error_code& ec);
};

// The WebSocket closing handshake ends with a teardown of the layer below;
// what is still gathered (the close frame) goes out first.
template <class NextLayer, class Handler>
void async_teardown(boost::beast::role_type role, CorkedStream<NextLayer>& stream, Handler&& handler) {
  boost::asio::co_spawn(
      stream.get_executor(),
      [&stream, role, h = std::forward<Handler>(handler)]() mutable -> boost::asio::awaitable<void> {
        stream.state_->corked = false;
        stream.kick();
        co_await stream.flushed();
        using boost::beast::websocket::async_teardown;
        async_teardown(role, stream.next_layer(), std::move(h));
      },
      boost::asio::detached);
}

template <class NextLayer>
void teardown(boost::beast::role_type role, CorkedStream<NextLayer>& stream, boost::beast::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}

}  // namespace cv::net::detail
