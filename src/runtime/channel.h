// Bounded multi-producer, single-consumer channel for tasks on the runtime.
//
//   auto [tx, rx] = make_channel<Msg>(1024);
//   co_await tx.send(msg);       // waits for room; false once the receiver is gone
//   tx.try_send(msg);            // never waits
//   co_await tx.wait_room();     // waits until a try_send would find room
//   auto m = co_await rx.recv(); // nullopt once every sender is gone and the queue is empty
//
// The channel closes for the receiver when the last Sender is destroyed;
// values queued before that are still delivered. Destroying the Receiver
// fails every pending and later send; a sender can still count what it never
// took (take_unreceived). Waiting sends are served in order.
//
// A channel may be bounded by bytes as well (ByteBound): a value that takes
// what is queued past the limit goes in without waiting, and the oldest
// values make room for it; the receiver learns how many, and of which
// kinds, from take_dropped(). The weights may also be drawn from a budget
// the channel shares with other queues (runtime/byte_budget.h): a value
// takes its weight when queued and gives it back when received, dropped or
// discarded; a receiver that takes the whole queue may take the charge
// with it and give it back once it is done with the values.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/adaptive_mutex.h"
#include "runtime/byte_budget.h"
#include "runtime/ring_queue.h"
#include "runtime/wake.h"

namespace cv::rt {

enum class TrySend { Sent, Full, Closed };

// What the queued values may weigh in all, by `weigh`'s measure. The newest
// value always stays, even one that alone weighs more, and so does every
// value `keep` accepts (small ones, such as the report of an earlier drop:
// the count bound still holds them); the oldest of the others go first.
// `kind`, when given, names each value dropped for the receiver's count; its
// names must outlive the channel (literals). `budget`, when given, is
// charged with every queued value's weight (the channel's own limit still
// decides what it drops).
template <typename T>
struct ByteBound {
  std::size_t limit = 0;
  std::size_t (*weigh)(const T&) = nullptr;
  bool (*keep)(const T&) = nullptr;
  std::string_view (*kind)(const T&) = nullptr;
  std::shared_ptr<ByteBudget> budget = nullptr;
};

// How many values of one kind the byte bound dropped.
struct DroppedKind {
  std::string_view kind;
  std::uint64_t count = 0;
  bool operator==(const DroppedKind&) const = default;
};

namespace detail {

template <typename T>
class ChannelState : public std::enable_shared_from_this<ChannelState<T>> {
 public:
  using Handler = asio::any_completion_handler<void(error_code)>;

  ChannelState(std::size_t capacity, std::shared_ptr<Wake> wake, ByteBound<T> bound = {})
      : capacity_(capacity == 0 ? 1 : capacity), wake_(std::move(wake)), bound_(std::move(bound)) {}

  ~ChannelState() { give_back(bytes_); }

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }

  void drop_sender() {
    bool last;
    {
      std::lock_guard lock(mutex_);
      last = --senders_ == 0;
      if (last) senders_gone_.store(true, std::memory_order_relaxed);
    }
    if (last) wake_->notify();
  }

  // The receiver goes, or someone closes the channel for it: every send,
  // waiting or to come, fails. `left`, when given, takes what was queued;
  // otherwise it is discarded. Returns how many values that lost (those
  // discarded and those of the sends that waited); 0 when the receiver had
  // gone already.
  std::uint64_t drop_receiver(std::vector<T>* left = nullptr) {
    std::list<SendWaiter> waiters;
    std::list<RoomWaiter> room_waiters;
    RingQueue<T> dropped;
    std::uint64_t lost = 0;
    {
      std::lock_guard lock(mutex_);
      if (!receiver_alive_) return 0;
      receiver_alive_ = false;
      waiters.swap(send_waiters_);
      room_waiters.swap(room_waiters_);
      lost = waiters.size();
      if (left) {
        while (!queue_.empty()) left->push_back(pop_locked());
      } else {
        lost += queue_.size();
        discard_queue_locked(dropped);
      }
      has_items_.store(false, std::memory_order_relaxed);
    }
    for (auto& w : waiters) complete(std::move(w.handler), asio::error::broken_pipe);
    for (auto& w : room_waiters) complete(std::move(w.handler), asio::error::broken_pipe);
    return lost;
  }

  bool receiver_gone() {
    std::lock_guard lock(mutex_);
    return !receiver_alive_;
  }

  // Sends refused because the receiver was gone.
  std::uint64_t refused() {
    std::lock_guard lock(mutex_);
    return refused_;
  }

  // What the receiver never took: the values queued when it went, and those
  // queued now, which are discarded. `kinds` as take_dropped's.
  std::uint64_t take_unreceived(std::vector<DroppedKind>* kinds) {
    RingQueue<T> dropped;  // let go of after the lock
    std::lock_guard lock(mutex_);
    discard_queue_locked(dropped);
    has_items_.store(false, std::memory_order_relaxed);
    if (kinds) kinds->swap(unreceived_kinds_);
    unreceived_kinds_.clear();
    return std::exchange(unreceived_, 0);
  }

  // The receiver only waits once it has found the queue empty, so only the
  // value that ends an empty queue needs to wake it; the others would only
  // contend for the wake's lock.
  TrySend try_send(T& value) {
    bool was_empty;
    const auto weight = weight_of(value);
    RingQueue<T> evicted;  // let go of after the lock
    {
      std::lock_guard lock(mutex_);
      if (!receiver_alive_) {
        ++refused_;
        return TrySend::Closed;
      }
      if (queue_.size() >= capacity_ || !send_waiters_.empty()) return TrySend::Full;
      was_empty = queue_.empty();
      push_locked(std::move(value), weight, evicted);
      has_items_.store(true, std::memory_order_relaxed);
    }
    if (was_empty) wake_->notify();
    return TrySend::Sent;
  }

  // Completes with success once `value` is queued, broken_pipe when the
  // receiver is gone, operation_aborted when the sending task is aborted.
  template <typename Token>
  auto async_send(T value, Token&& token) {
    return asio::async_initiate<Token, void(error_code)>(
        [self = this->shared_from_this()](auto handler, T v) mutable {
          self->start_send(Handler(std::move(handler)), std::move(v));
        },
        token, std::move(value));
  }

  // Completes with success once the queue has room that no waiting send
  // claims, broken_pipe when the receiver is gone, operation_aborted when
  // the waiting task is aborted. Another sender may take the room first.
  template <typename Token>
  auto async_wait_room(Token&& token) {
    return asio::async_initiate<Token, void(error_code)>(
        [self = this->shared_from_this()](auto handler) { self->start_room_wait(Handler(std::move(handler))); },
        token);
  }

  // An item, or nothing when the queue is empty (closed tells why).
  std::optional<T> try_recv(bool& closed) {
    // Empty with senders left, as the idle sources of a Select mostly are:
    // no lock needed. A value or close this look misses notifies the wake
    // after it, and the waiter looks again once the wake has let it go.
    if (!has_items_.load(std::memory_order_relaxed) && !senders_gone_.load(std::memory_order_relaxed)) {
      closed = false;
      return std::nullopt;
    }
    std::optional<T> item;
    std::vector<Handler> admitted;
    RingQueue<T> evicted;
    {
      std::lock_guard lock(mutex_);
      closed = false;
      if (queue_.empty()) {
        closed = senders_ == 0;
        return std::nullopt;
      }
      item.emplace(pop_locked());
      admit_waiter(admitted, evicted);
      free_room_waiters(admitted);
      if (queue_.empty()) has_items_.store(false, std::memory_order_relaxed);
    }
    complete_all(admitted);
    return item;
  }

  // Moves everything queued to `out`, which must be empty. With no sender
  // waiting for room the two rings just trade places, so the lock is held
  // for no time at all whatever the batch. With `weights` (empty too), the
  // values' weights go along and their charge to the budget with them:
  // the caller gives it back once done with them.
  void take_all(RingQueue<T>& out, bool& closed, RingQueue<std::size_t>* weights) {
    std::vector<Handler> admitted;
    RingQueue<T> evicted;
    std::size_t handed = 0;
    {
      std::lock_guard lock(mutex_);
      closed = queue_.empty() && senders_ == 0;
      if (send_waiters_.empty()) {
        queue_.swap(out);
        if (bound_.weigh) {
          handed = std::exchange(bytes_, 0);
          if (weights) {
            weights_.swap(*weights);
          } else {
            while (!weights_.empty()) weights_.pop_front();
          }
        }
      } else {
        while (!queue_.empty()) {
          const std::size_t weight = bound_.weigh ? weights_[0] : 0;
          out.push_back(pop_locked(false));
          if (weights) {
            weights->push_back(weight);
          } else {
            handed += weight;
          }
          admit_waiter(admitted, evicted);
        }
      }
      free_room_waiters(admitted);
      has_items_.store(false, std::memory_order_relaxed);
    }
    if (!weights) give_back(handed);
    complete_all(admitted);
  }

  // Spins for up to `limit` while the queue looks empty; true once it
  // looks non-empty. Only a hint: the caller takes the lock to see.
  bool spin_for_items(std::chrono::nanoseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (unsigned i = 1;; ++i) {
      if (has_items_.load(std::memory_order_relaxed)) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
      if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) return false;
    }
  }

  std::size_t waiting_senders() {
    std::lock_guard lock(mutex_);
    return send_waiters_.size();
  }

  std::size_t size() {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

  // How many values the byte bound dropped since the last call; `kinds`,
  // when given, gets how many of each kind (with a `kind` to name them).
  std::uint64_t take_dropped(std::vector<DroppedKind>* kinds) {
    std::lock_guard lock(mutex_);
    if (kinds) kinds->swap(dropped_kinds_);
    dropped_kinds_.clear();
    return std::exchange(dropped_, 0);
  }

  // What take_dropped would return now, leaving it to be taken.
  std::uint64_t dropped() {
    std::lock_guard lock(mutex_);
    return dropped_;
  }

  // Whether `bytes` more would stay within the byte bound (always, without one).
  bool byte_room(std::size_t bytes) {
    if (!bound_.weigh) return true;
    std::lock_guard lock(mutex_);
    return bytes <= bound_.limit && bytes_ <= bound_.limit - bytes;
  }

  const std::shared_ptr<Wake>& wake() const { return wake_; }
  const std::shared_ptr<ByteBudget>& budget() const { return bound_.budget; }

 private:
  struct SendWaiter {
    unsigned long id;
    T value;
    std::size_t weight;
    Handler handler;
  };
  struct RoomWaiter {
    unsigned long id;
    Handler handler;
  };

  bool has_room_locked() const { return queue_.size() < capacity_ && send_waiters_.empty(); }

  // Room that no waiting send claims wakes every task waiting for room.
  void free_room_waiters(std::vector<Handler>& woken) {
    if (room_waiters_.empty() || !has_room_locked()) return;
    for (auto& w : room_waiters_) woken.push_back(std::move(w.handler));
    room_waiters_.clear();
  }

  std::size_t weight_of(const T& value) const { return bound_.weigh ? bound_.weigh(value) : 0; }

  // Queues `value`; past the byte bound the oldest values move to `evicted`.
  void push_locked(T value, std::size_t weight, RingQueue<T>& evicted) {
    queue_.push_back(std::move(value));
    if (!bound_.weigh) return;
    weights_.push_back(weight);
    bytes_ += weight;
    if (bound_.budget) bound_.budget->take(weight);
    // The values before `at` are all kept: each look goes on from there.
    for (std::size_t at = 0; bytes_ > bound_.limit;) {
      while (at + 1 < queue_.size() && bound_.keep && bound_.keep(queue_[at])) ++at;
      if (at + 1 >= queue_.size()) break;
      if (bound_.kind) count_kind(dropped_kinds_, bound_.kind(queue_[at]));
      evicted.push_back(queue_.remove_at(at));
      const std::size_t weight = weights_.remove_at(at);
      bytes_ -= weight;
      give_back(weight);
      ++dropped_;
    }
  }

  static void count_kind(std::vector<DroppedKind>& kinds, std::string_view kind) {
    for (auto& k : kinds) {
      if (k.kind == kind) {
        ++k.count;
        return;
      }
    }
    kinds.push_back(DroppedKind{kind, 1});
  }

  // Moves the queue to `out`, counting its values as never received.
  void discard_queue_locked(RingQueue<T>& out) {
    unreceived_ += queue_.size();
    if (bound_.kind) {
      for (std::size_t i = 0; i < queue_.size(); ++i) count_kind(unreceived_kinds_, bound_.kind(queue_[i]));
    }
    queue_.swap(out);
    while (!weights_.empty()) weights_.pop_front();
    give_back(std::exchange(bytes_, 0));
  }

  // `charged`: the value's charge goes back to the budget now.
  T pop_locked(bool charged = true) {
    if (bound_.weigh) {
      const std::size_t weight = weights_.pop_front();
      bytes_ -= weight;
      if (charged) give_back(weight);
    }
    return queue_.pop_front();
  }

  void give_back(std::size_t bytes) const {
    if (bound_.budget && bytes != 0) bound_.budget->give_back(bytes);
  }

  static void complete(Handler handler, error_code ec) {
    post_completion(std::move(handler), ec);
  }

  static void complete_all(std::vector<Handler>& handlers) {
    for (auto& handler : handlers) complete(std::move(handler), error_code{});
  }

  // Room was freed under the lock: the longest-waiting sender's value goes
  // in, and its handler is completed once the lock is released.
  void admit_waiter(std::vector<Handler>& admitted, RingQueue<T>& evicted) {
    if (send_waiters_.empty()) return;
    auto& w = send_waiters_.front();
    push_locked(std::move(w.value), w.weight, evicted);
    admitted.push_back(std::move(w.handler));
    send_waiters_.pop_front();
  }

  void start_send(Handler handler, T value) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    const auto weight = weight_of(value);
    RingQueue<T> evicted;
    std::unique_lock lock(mutex_);
    if (!receiver_alive_) {
      ++refused_;
      lock.unlock();
      complete(std::move(handler), asio::error::broken_pipe);
      return;
    }
    if (queue_.size() < capacity_ && send_waiters_.empty()) {
      const bool was_empty = queue_.empty();
      push_locked(std::move(value), weight, evicted);
      has_items_.store(true, std::memory_order_relaxed);
      lock.unlock();
      if (was_empty) wake_->notify();
      complete(std::move(handler), error_code{});
      return;
    }
    const auto id = ++next_waiter_;
    send_waiters_.push_back(SendWaiter{id, std::move(value), weight, std::move(handler)});
    if (slot.is_connected()) {
      slot.assign([weak = this->weak_from_this(), id](asio::cancellation_type type) {
        if (type == asio::cancellation_type::none) return;
        if (auto self = weak.lock()) self->cancel_wait(&ChannelState::send_waiters_, id);
      });
    }
  }

  void start_room_wait(Handler handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    std::unique_lock lock(mutex_);
    if (!receiver_alive_ || has_room_locked()) {
      const error_code ec = receiver_alive_ ? error_code{} : error_code(asio::error::broken_pipe);
      lock.unlock();
      complete(std::move(handler), ec);
      return;
    }
    const auto id = ++next_waiter_;
    room_waiters_.push_back(RoomWaiter{id, std::move(handler)});
    if (slot.is_connected()) {
      slot.assign([weak = this->weak_from_this(), id](asio::cancellation_type type) {
        if (type == asio::cancellation_type::none) return;
        if (auto self = weak.lock()) self->cancel_wait(&ChannelState::room_waiters_, id);
      });
    }
  }

  // Ends the wait `id` of the list `waiters` names as aborted, unless it
  // has ended already.
  template <typename Waiter>
  void cancel_wait(std::list<Waiter> ChannelState::*waiters, unsigned long id) {
    std::optional<Handler> handler;
    {
      std::lock_guard lock(mutex_);
      auto& list = this->*waiters;
      for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->id == id) {
          handler.emplace(std::move(it->handler));
          list.erase(it);
          break;
        }
      }
    }
    if (handler) complete(std::move(*handler), asio::error::operation_aborted);
  }

  AdaptiveMutex mutex_;
  // Mirror !queue_.empty() and senders_ == 0 for looks without the lock;
  // written under it.
  std::atomic<bool> has_items_{false};
  std::atomic<bool> senders_gone_{false};
  const std::size_t capacity_;
  std::shared_ptr<Wake> wake_;
  const ByteBound<T> bound_;
  RingQueue<T> queue_;
  RingQueue<std::size_t> weights_;  // of queue_'s values, with a byte bound
  std::size_t bytes_ = 0;
  std::uint64_t dropped_ = 0;
  std::vector<DroppedKind> dropped_kinds_;  // one entry per kind: as many as `kind` has names
  std::uint64_t unreceived_ = 0;
  std::vector<DroppedKind> unreceived_kinds_;
  std::uint64_t refused_ = 0;
  std::list<SendWaiter> send_waiters_;
  std::list<RoomWaiter> room_waiters_;
  std::size_t senders_ = 0;
  bool receiver_alive_ = true;
  unsigned long next_waiter_ = 0;
};

}  // namespace detail

// A hold on a channel that does not keep it open (the receiver still sees
// every sender go), for whoever must end every wait on it without being one
// of its senders or its receiver.
template <typename T>
class ChannelCloser {
 public:
  ChannelCloser() = default;
  explicit ChannelCloser(const std::shared_ptr<detail::ChannelState<T>>& state) : state_(state) {}

  // As though the receiver had gone: every send, waiting or to come, fails,
  // and what was queued is dropped. Returns how many values that lost; 0
  // when the receiver had gone already.
  std::uint64_t close() const {
    auto state = state_.lock();
    return state ? state->drop_receiver() : 0;
  }

  // Sends refused because the receiver was gone (or closed for it).
  std::uint64_t refused() const {
    auto state = state_.lock();
    return state ? state->refused() : 0;
  }

 private:
  std::weak_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
    if (state_) state_->add_sender();
  }
  Sender(const Sender& other) : Sender(other.state_) {}
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  void reset() {
    if (state_) state_->drop_sender();
    state_.reset();
  }
  explicit operator bool() const { return state_ != nullptr; }

  // Waits for room. False when the receiver is gone (the value is dropped).
  // An abort of the sending task ends the wait and drops the value.
  asio::awaitable<bool> send(T value) const {
    if (!state_) co_return false;
    // With room in the queue the value goes in without suspending.
    switch (state_->try_send(value)) {
      case TrySend::Sent: co_return true;
      case TrySend::Closed: co_return false;
      case TrySend::Full: break;
    }
    error_code ec;
    co_await state_->async_send(std::move(value), asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) {
      throw boost::system::system_error(ec);
    }
    co_return !ec;
  }

  // Waits until a try_send would find room, which another sender may still
  // take first; false when the receiver is gone. Unlike send, it holds no
  // value while it waits, so an abort of the waiting task loses nothing.
  asio::awaitable<bool> wait_room() const {
    if (!state_) co_return false;
    error_code ec;
    co_await state_->async_wait_room(asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) {
      throw boost::system::system_error(ec);
    }
    co_return !ec;
  }

  TrySend try_send(T value) const {
    if (!state_) return TrySend::Closed;
    return state_->try_send(value);
  }

  // Like try_send, but a value that was not sent stays with the caller.
  TrySend try_send_keeping(T& value) const {
    if (!state_) return TrySend::Closed;
    return state_->try_send(value);
  }

  // Whether the receiver is gone, so that nothing sent arrives any more.
  bool closed() const { return !state_ || state_->receiver_gone(); }

  ChannelCloser<T> closer() const { return ChannelCloser<T>(state_); }

  // How many values are queued; only a hint, as others send and receive.
  std::size_t size() const { return state_ ? state_->size() : 0; }

  // Whether values weighing `bytes` more would be queued without the byte
  // bound letting older ones go; only a hint, as above.
  bool byte_room(std::size_t bytes) const { return !state_ || state_->byte_room(bytes); }

  // The budget the channel's values are charged to, if any: queues ahead
  // of the channel on the same path may draw on it too.
  std::shared_ptr<ByteBudget> budget() const { return state_ ? state_->budget() : nullptr; }

  // As Receiver::take_dropped: for a receiver that cannot report what the
  // byte bound dropped, its senders take the count (each drop once).
  std::uint64_t take_dropped(std::vector<DroppedKind>* kinds = nullptr) const {
    if (kinds) kinds->clear();
    return state_ ? state_->take_dropped(kinds) : 0;
  }

  // For a sender that gives up on the receiver: discards what is queued and
  // returns how many values the receiver never took, with those it let go
  // when it went; `kinds` as take_dropped's.
  std::uint64_t take_unreceived(std::vector<DroppedKind>* kinds = nullptr) const {
    if (kinds) kinds->clear();
    return state_ ? state_->take_unreceived(kinds) : 0;
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
 public:
  using value_type = T;

  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Drops what is queued and fails every send from now on.
  void close() {
    if (state_) state_->drop_receiver();
    state_.reset();
  }
  // The same, handing over what was queued, for a receiver that still owes
  // something for it: no value slips in between the last look and the close.
  std::vector<T> close_taking() {
    std::vector<T> left;
    if (state_) state_->drop_receiver(&left);
    state_.reset();
    return left;
  }
  explicit operator bool() const { return state_ != nullptr; }

  // The next value; nothing once every sender is gone and all is drained.
  asio::awaitable<std::optional<T>> recv() {
    for (;;) {
      bool closed = false;
      if (!state_) co_return std::nullopt;
      if (auto item = state_->try_recv(closed)) co_return item;
      if (closed) co_return std::nullopt;
      error_code ec;
      co_await state_->wake()->wait(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) throw boost::system::system_error(ec);
    }
  }

  // Never waits. `closed` is set when the channel is drained and closed.
  std::optional<T> try_recv(bool& closed) {
    closed = !state_;
    if (!state_) return std::nullopt;
    return state_->try_recv(closed);
  }

  // For a thread outside the runtime: waits until something is queued and
  // moves all of it to `out`, which must be empty; false once every sender
  // is gone and all is drained.
  bool recv_all_blocking(detail::RingQueue<T>& out) {
    if (!state_) return false;
    for (;;) {
      bool closed = false;
      state_->take_all(out, closed, nullptr);
      if (!out.empty()) return true;
      if (closed) return false;
      wait_blocking();
    }
  }

  // Never waits: moves everything queued to `out`, which must be empty.
  // `closed` is set when the channel is drained and closed. With `weights`
  // (empty), each value's weight comes along, and the caller gives their
  // charge back to budget() once it is done with the values.
  void take_all(detail::RingQueue<T>& out, bool& closed, detail::RingQueue<std::size_t>* weights = nullptr) {
    closed = !state_;
    if (state_) state_->take_all(out, closed, weights);
  }

  std::shared_ptr<ByteBudget> budget() const { return state_ ? state_->budget() : nullptr; }

  // For a thread outside the runtime: returns once something is queued, the
  // channel has closed, or its wake was notified by someone else (the caller
  // looks again for whatever that was about).
  void wait_blocking() {
    if (!state_) return;
    // A busy sender usually adds more within microseconds; looking again
    // for a moment spares both threads a sleep and a wake-up. A paced
    // sender (a value every millisecond or so) never adds within the
    // look, which would then cost its whole length for every value: the
    // look is left out until a wake-up shows the sender busy again.
    if (spin_pays_ && state_->spin_for_items(kSpin)) return;
    const auto slept = std::chrono::steady_clock::now();
    state_->wake()->wait_blocking();
    spin_pays_ = std::chrono::steady_clock::now() - slept < kBusyGap;
  }

  // How many values the byte bound dropped since the last call; `kinds`,
  // when given, gets how many of each kind, in the order first dropped.
  std::uint64_t take_dropped(std::vector<DroppedKind>* kinds = nullptr) {
    if (kinds) kinds->clear();
    return state_ ? state_->take_dropped(kinds) : 0;
  }

  // How many values the byte bound dropped since take_dropped last took
  // them; they stay to be taken.
  std::uint64_t dropped() const { return state_ ? state_->dropped() : 0; }

  // Sends waiting for room: lets a test start draining once they queue up.
  std::size_t waiting_senders() const { return state_ ? state_->waiting_senders() : 0; }

  // How many values are queued; only a hint while senders are busy.
  std::size_t size() const { return state_ ? state_->size() : 0; }

  // The wake this channel notifies; shared by channels that one Select reads.
  std::shared_ptr<Wake> wake() const { return state_ ? state_->wake() : nullptr; }

 private:
  static constexpr std::chrono::microseconds kSpin{10};
  static constexpr std::chrono::microseconds kBusyGap{100};

  std::shared_ptr<detail::ChannelState<T>> state_;
  bool spin_pays_ = true;  // recv_all_blocking's look before it sleeps
};

template <typename T>
struct ChannelPair {
  Sender<T> tx;
  Receiver<T> rx;
};

// `wake`, when given, is notified on every arrival and on close, so one
// task can wait on several channels at once (runtime/select.h).
template <typename T>
ChannelPair<T> make_channel(std::size_t capacity, std::shared_ptr<Wake> wake = nullptr, ByteBound<T> bound = {}) {
  if (!wake) wake = std::make_shared<Wake>();
  auto state = std::make_shared<detail::ChannelState<T>>(capacity, std::move(wake), bound);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace cv::rt
