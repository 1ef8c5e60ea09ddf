/*
 * Implements a mutex-guarded queue between a connection that writes and a forwarder that reads.
 * put makes room by discarding old events, take removes from the front, and both keep the event
 * and byte totals in step with the entries. Written counts travel beside the queue as running
 * totals. Notifications are sent after the lock is released, so a woken reader does not run
 * straight into it.
 */
#include "cloud/cloud_inbox.h"

#include "common/json_size.h"

namespace cv {

namespace detail {

namespace {

std::size_t footprint(const CloudSocketEvent& value) {
  const auto* event = std::get_if<cloud_in::Event>(&value);
  if (!event) return sizeof(CloudSocketEvent);
  // Uses the name's capacity rather than its length, since that is the memory held.
  return sizeof(CloudSocketEvent) + event->name.capacity() + json_footprint(event->data);
}

}  // namespace

void CloudInboxState::put(CloudSocketEvent value) {
  const bool is_event = std::holds_alternative<cloud_in::Event>(value);
  // Measured before the lock: the walk over a large value takes a while.
  const std::size_t bytes = footprint(value);
  bool was_empty;
  {
    std::lock_guard lock(mutex_);
    if (!reader_open_) return;
    if (is_event) {
      // The byte limit applies only while other events wait, so a single event above it is still
      // admitted. With a 48 MiB limit and 30 MiB waiting, a 20 MiB event pushes out older ones
      // first.
      while (events_ >= limits_.max_events || (events_ > 0 && bytes_ + bytes > limits_.max_bytes)) {
        if (!drop_oldest_event()) break;
      }
      ++events_;
    }
    was_empty = entries_.empty();
    bytes_ += bytes;
    entries_.push_back(Entry{std::move(value), bytes});
  }
  // Only the first value into an empty queue wakes the reader, so it must take until nothing is
  // left before waiting again.
  if (was_empty) wake_->notify();
}

bool CloudInboxState::drop_oldest_event() {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (!std::holds_alternative<cloud_in::Event>(it->value)) continue;
    ++dropped_.events;
    dropped_.bytes += it->bytes;
    bytes_ -= it->bytes;
    --events_;
    entries_.erase(it);
    return true;
  }
  return false;
}

std::optional<CloudSocketEvent> CloudInboxState::take(bool& closed) {
  std::optional<CloudSocketEvent> value;
  {
    std::lock_guard lock(mutex_);
    // The last value is handed out with closed false; the call after it reports the end.
    closed = entries_.empty() && !writer_open_;
    if (entries_.empty()) return std::nullopt;
    auto& front = entries_.front();
    bytes_ -= front.bytes;
    if (std::holds_alternative<cloud_in::Event>(front.value)) --events_;
    value.emplace(std::move(front.value));
    entries_.pop_front();
  }
  return value;
}

CloudInboxDropped CloudInboxState::take_dropped() {
  std::lock_guard lock(mutex_);
  return std::exchange(dropped_, CloudInboxDropped{});
}

void CloudInboxState::wrote(std::uint64_t signed_events, bool flush_end) {
  {
    std::lock_guard lock(mutex_);
    if (!reader_open_) return;
    written_.events += signed_events;
    // Taken after the addition, so it includes this batch: wrote(3, true) then wrote(2, false)
    // gives 5 events, 3 of them through the flush.
    if (flush_end) written_.through_flush = written_.events;
    written_new_ = true;
  }
  wake_->notify();
}

std::optional<CloudWritten> CloudInboxState::take_written() {
  std::lock_guard lock(mutex_);
  if (!std::exchange(written_new_, false)) return std::nullopt;
  return written_;
}

void CloudInboxState::close_writer() {
  {
    std::lock_guard lock(mutex_);
    writer_open_ = false;
  }
  wake_->notify();
}

bool CloudInboxState::writer_closed() {
  std::lock_guard lock(mutex_);
  return !writer_open_;
}

CloudInboxDropped CloudInboxState::close_reader() {
  std::deque<Entry> dropped;
  CloudInboxDropped left;
  {
    std::lock_guard lock(mutex_);
    reader_open_ = false;
    // Swapped into a local declared outside the lock, so large values are destroyed without
    // holding up the writer.
    dropped.swap(entries_);
    left.events = events_;
    left.bytes = bytes_;
    events_ = 0;
    bytes_ = 0;
  }
  return left;
}

std::size_t CloudInboxState::bytes() {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace detail

CloudInbox make_cloud_inbox(CloudInboxLimits limits, std::shared_ptr<rt::Wake> wake) {
  if (!wake) wake = std::make_shared<rt::Wake>();
  auto state = std::make_shared<detail::CloudInboxState>(limits, std::move(wake));
  return CloudInbox{CloudInboxWriter(state), CloudInboxReader(state)};
}

}  // namespace cv
