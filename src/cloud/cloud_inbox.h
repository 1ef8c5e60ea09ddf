// What one cloud connection hands the forwarder. One cloud event may be
// megabytes once parsed, and the forwarder takes none while the host is not
// reading, so the events that wait are bounded in count and in bytes. When
// either bound is reached the oldest event goes, counted, and the connection
// never waits: it goes on reading, so the cloud's pings are still answered.
// The connect and the close are never dropped.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "common/json.h"
#include "runtime/wake.h"

namespace cv {

namespace cloud_in {
struct Connected {};
struct Event {
  std::string name;
  Json data;
  std::optional<std::uint64_t> ack_id;  // the cloud asked for an acknowledgement
};
struct Closed {};
}  // namespace cloud_in

using CloudSocketEvent = std::variant<cloud_in::Connected, cloud_in::Event, cloud_in::Closed>;

// Both ways between the forwarder and a connection, this many values wait.
inline constexpr std::size_t kCloudChannelCapacity = 256;

// With the connection's read-ahead of raw frames (16 MiB), what the cloud has
// sent and the forwarder not yet taken stays within 64 MiB.
struct CloudInboxLimits {
  std::size_t max_events = kCloudChannelCapacity;
  std::size_t max_bytes = 48u << 20;  // as estimated for the parsed values
};

// The signed events a connection has written since it began, and how many
// of them up to the end of the forwarder's last flush written whole.
struct CloudWritten {
  std::uint64_t events = 0;
  std::uint64_t through_flush = 0;
};

struct CloudInboxDropped {
  std::uint64_t events = 0;
  std::uint64_t bytes = 0;
};

namespace detail {

class CloudInboxState {
 public:
  CloudInboxState(CloudInboxLimits limits, std::shared_ptr<rt::Wake> wake)
      : limits_(limits), wake_(std::move(wake)) {}

  // Never waits; dropped at once when the reader has gone.
  void put(CloudSocketEvent value);
  std::optional<CloudSocketEvent> take(bool& closed);
  CloudInboxDropped take_dropped();
  void wrote(std::uint64_t signed_events, bool flush_end);
  std::optional<CloudWritten> take_written();
  void close_writer();
  bool writer_closed();
  // Returns the cloud events it let go with it.
  CloudInboxDropped close_reader();
  std::size_t bytes();
  const std::shared_ptr<rt::Wake>& wake() const { return wake_; }

 private:
  struct Entry {
    CloudSocketEvent value;
    std::size_t bytes;
  };
  // Drops the oldest cloud event; false when only the connect or the close is left.
  bool drop_oldest_event();

  const CloudInboxLimits limits_;
  const std::shared_ptr<rt::Wake> wake_;
  std::mutex mutex_;
  std::deque<Entry> entries_;
  std::size_t events_ = 0;  // the entries that are cloud events
  std::size_t bytes_ = 0;
  CloudInboxDropped dropped_;
  CloudWritten written_;
  bool written_new_ = false;  // since the reader last took it
  bool writer_open_ = true;
  bool reader_open_ = true;
};

}  // namespace detail

// The connection's end; dropping it closes the inbox for the reader once it
// has taken what is left.
class CloudInboxWriter {
 public:
  explicit CloudInboxWriter(std::shared_ptr<detail::CloudInboxState> state) : state_(std::move(state)) {}
  CloudInboxWriter(CloudInboxWriter&&) noexcept = default;
  CloudInboxWriter& operator=(CloudInboxWriter&&) = delete;
  ~CloudInboxWriter() {
    if (state_) state_->close_writer();
  }
  void put(CloudSocketEvent value) { state_->put(std::move(value)); }
  // Counts signed events written; `flush_end` when the last of them ended a
  // flush. Never dropped, never waits.
  void wrote(std::uint64_t signed_events, bool flush_end) { state_->wrote(signed_events, flush_end); }

 private:
  std::shared_ptr<detail::CloudInboxState> state_;
};

// The forwarder's end; dropping it makes every later put a no-op.
class CloudInboxReader {
 public:
  CloudInboxReader() = default;
  explicit CloudInboxReader(std::shared_ptr<detail::CloudInboxState> state) : state_(std::move(state)) {}
  CloudInboxReader(CloudInboxReader&&) noexcept = default;
  CloudInboxReader& operator=(CloudInboxReader&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~CloudInboxReader() { close(); }

  // Never waits. `closed` is set once the writer is gone and all is taken.
  std::optional<CloudSocketEvent> take(bool& closed) {
    closed = !state_;
    return state_ ? state_->take(closed) : std::nullopt;
  }
  // The next value; nothing once the writer is gone and all is taken.
  boost::asio::awaitable<std::optional<CloudSocketEvent>> recv() {
    for (;;) {
      bool closed = false;
      if (auto value = take(closed)) co_return value;
      if (closed) co_return std::nullopt;
      rt::error_code ec;
      co_await state_->wake()->wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
      if (ec) throw boost::system::system_error(ec);
    }
  }
  // What was dropped since the last call.
  CloudInboxDropped take_dropped() { return state_ ? state_->take_dropped() : CloudInboxDropped{}; }
  // The connection's count of signed events written, when it changed since
  // the last call.
  std::optional<CloudWritten> take_written() { return state_ ? state_->take_written() : std::nullopt; }
  // The estimated bytes of what waits.
  std::size_t bytes() { return state_ ? state_->bytes() : 0; }
  // The connection has ended: it writes and counts nothing more.
  bool writer_closed() { return !state_ || state_->writer_closed(); }
  // Stops taking: what waits is let go, and the cloud events among it are
  // counted here (the connect and the close are not).
  CloudInboxDropped close() {
    CloudInboxDropped left;
    if (state_) left = state_->close_reader();
    state_.reset();
    return left;
  }

 private:
  std::shared_ptr<detail::CloudInboxState> state_;
};

struct CloudInbox {
  CloudInboxWriter writer;
  CloudInboxReader reader;
};

// `wake` is notified when a value arrives in an empty inbox, when signed
// events were written and when the writer goes, so the reader can wait on it beside other sources.
CloudInbox make_cloud_inbox(CloudInboxLimits limits, std::shared_ptr<rt::Wake> wake = nullptr);

}  // namespace cv
