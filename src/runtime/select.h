// One task waiting on several channels at once. The channels share one Wake
// (make_channel(capacity, wake)), so any arrival or close wakes the task,
// and the sources are served in turn, so a busy one cannot starve the rest:
//
//   auto wake = std::make_shared<Wake>();
//   auto a = make_channel<A>(16, wake);
//   auto b = make_channel<B>(16, wake);
//   Select inputs(std::move(a.rx), std::move(b.rx));
//   while (auto item = co_await inputs.recv()) { ... item->index() is the source ... }
//
// A source is anything with `value_type`, `wake()` and a never-waiting
// `std::optional<value_type> try_recv(bool& closed)`, as Receiver has. A
// source that closes is reported once, as SourceClosed, after everything it
// had queued; nothing queued is dropped until the Select itself is.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <variant>

#include "runtime/wake.h"

namespace cv::rt {

// The item that says source `source` is closed and drained.
struct SourceClosed {
  std::size_t source;
};

template <typename... Sources>
class Select {
  static constexpr std::size_t N = sizeof...(Sources);
  static_assert(N > 0, "a Select needs a source");

 public:
  // Alternative i is a value of source i; the last one is SourceClosed.
  using Item = std::variant<typename Sources::value_type..., SourceClosed>;

  explicit Select(Sources... sources) : sources_(std::move(sources)...) {
    wake_ = std::get<0>(sources_).wake();
    std::apply([this](const auto&... s) { (check_wake(s.wake()), ...); }, sources_);
  }

  // The next item, from the first source that has one, starting after the
  // source that gave the last; nothing once every source is closed and
  // reported. An abort of the task throws operation_aborted.
  asio::awaitable<std::optional<Item>> recv() {
    for (;;) {
      if (open_ == 0) co_return std::nullopt;
      std::optional<Item> item;
      if (poll(item)) co_return item;
      error_code ec;
      co_await wake_->wait(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) throw boost::system::system_error(ec);
    }
  }

  // Like recv, but never waits: nothing when no source has anything now.
  std::optional<Item> try_recv() {
    std::optional<Item> item;
    poll(item);
    return item;
  }

  // The next recv or try_recv looks at `source` first, then goes on in
  // turn. A caller that picks it at random each time gets a random choice
  // whenever several sources are ready, instead of strict turns.
  void look_first_at(std::size_t source) { next_ = source % N; }

  template <std::size_t I>
  auto& source() { return std::get<I>(sources_); }

 private:
  void check_wake(const std::shared_ptr<Wake>& wake) const {
    if (!wake || wake != wake_) throw std::invalid_argument("the sources of a Select must share one wake");
  }

  bool poll(std::optional<Item>& item) {
    for (std::size_t k = 0, i = next_; k < N; ++k, i = i + 1 == N ? 0 : i + 1) {
      if (poll_at(i, item, std::index_sequence_for<Sources...>{})) {
        next_ = i + 1 == N ? 0 : i + 1;
        return true;
      }
    }
    return false;
  }

  template <std::size_t... I>
  bool poll_at(std::size_t i, std::optional<Item>& item, std::index_sequence<I...>) {
    return ((I == i && poll_source<I>(item)) || ...);
  }

  template <std::size_t I>
  bool poll_source(std::optional<Item>& item) {
    if (closed_[I]) return false;
    bool closed = false;
    if (auto value = std::get<I>(sources_).try_recv(closed)) {
      item.emplace(std::in_place_index<I>, std::move(*value));
      return true;
    }
    if (!closed) return false;
    closed_[I] = true;
    --open_;
    item.emplace(std::in_place_index<N>, SourceClosed{I});
    return true;
  }

  std::tuple<Sources...> sources_;
  std::shared_ptr<Wake> wake_;
  std::array<bool, N> closed_{};
  std::size_t open_ = N;
  std::size_t next_ = 0;
};

}  // namespace cv::rt
