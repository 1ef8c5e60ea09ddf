#include "store/store_writer.h"

#include <utility>

namespace cv {

std::shared_ptr<StoreWriter> StoreWriter::make(Write write, Post post, OnFailure on_failure) {
  return std::make_shared<StoreWriter>(std::move(write), std::move(post), std::move(on_failure));
}

StoreWriter::StoreWriter(Write write, Post post, OnFailure on_failure)
    : write_(std::move(write)), post_(std::move(post)), on_failure_(std::move(on_failure)) {}

void StoreWriter::submit(Payload payload) {
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    pending_ = std::move(payload);
    has_pending_ = true;
    start = !running_;
    running_ = true;
  }
  // The job holds the writer, so dropping the last handle elsewhere never
  // ends it halfway.
  if (start) post_([self = shared_from_this()] { self->drain(); });
}

// One job writes until nothing waits; a payload handed over meanwhile is
// taken by the same job, in order.
void StoreWriter::drain() {
  for (;;) {
    Payload payload;
    {
      std::lock_guard lock(mutex_);
      if (!has_pending_) {
        running_ = false;
        idle_.notify_all();
        return;
      }
      payload = std::move(pending_);
      pending_.reset();
      has_pending_ = false;
    }
    bool ok = false;
    try {
      ok = write_(payload);
    } catch (...) {
      ok = false;
    }
    if (!ok && on_failure_) on_failure_();
  }
}

void StoreWriter::flush() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return !running_; });
}

}  // namespace cv
