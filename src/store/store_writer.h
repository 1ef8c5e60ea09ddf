// One writer per store file that takes the disk work (sign, write, fsync,
// rename) off the game locks: a caller hands over the newest snapshot text
// and returns at once, the writer writes it on a thread of its own choosing.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "games/store_text.h"

namespace cv {

class StoreWriter : public std::enable_shared_from_this<StoreWriter> {
 public:
  // The text of one file, or none to remove the file.
  using Payload = std::optional<StoreText>;
  // Writes one payload to the file; false when it did not reach the disk.
  using Write = std::function<bool(const Payload&)>;
  // Runs a job on some other thread (the service hands the blocking pool).
  using Post = std::function<void(std::function<void()>)>;
  // Told after a write failed, with no lock of the writer held, so the owner
  // can mark its state unsaved and save again later.
  using OnFailure = std::function<void()>;

  static std::shared_ptr<StoreWriter> make(Write write, Post post, OnFailure on_failure);

  // Replaces whatever waits to be written: only the newest payload matters,
  // and at most one write runs at a time, so an older one never lands last.
  void submit(Payload payload);

  // Blocks until every payload handed over so far has been written or failed.
  // Never call it from a thread the posted jobs need, nor holding a lock the
  // failure handler takes.
  void flush();

  StoreWriter(Write write, Post post, OnFailure on_failure);

 private:
  void drain();

  Write write_;
  Post post_;
  OnFailure on_failure_;
  std::mutex mutex_;
  std::condition_variable idle_;
  bool has_pending_ = false;
  Payload pending_;
  bool running_ = false;
};

}  // namespace cv
