// The host link's two ends, each on a thread of its own: lines read from
// standard input, and the writer of standard output. A blocked pipe stalls
// only its thread; a thread that hands over whole batches is also far
// cheaper per line than a task that hops to a pool. The main task may
// write a batch itself when the write cannot block and nothing sent before
// is still on its way, which spares the writer's wake-up.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/host_ending.h"
#include "app/input_queue.h"
#include "runtime/channel.h"
#include "runtime/wake.h"
#include "host/host_message.h"
#include "host/sidecar_message.h"

namespace cv {

// The complete lines of one read, in order, each already parsed: the reading
// thread does the parse, so the core's thread, which also carries every
// forwarded event on to the cloud, spends none of its time on it. Blank
// lines are left out.
struct InputLines {
  std::vector<HostParse> lines;
};
struct InputEnd {};
struct InputError { std::string message; };
using InputItem = std::variant<InputLines, InputEnd, InputError>;

using HostInputQueue = InputQueue<InputItem>;

// What the reader may hold that the core has not taken, by the lines' text
// and a share for what their parse holds.
inline constexpr std::size_t kHostReadAhead = 4 * 1024 * 1024;

// Reads standard input in 8 KiB blocks on a thread of its own and pushes
// the lines of each block parsed (LF removed, with one CR before it, then
// trimmed), then the end or the error. A line with invalid UTF-8 is an
// error in its place. It reads on while the core is held up, up to the
// queue's bound. `ending` hears of the end of input and of a shutdown line
// as soon as they are read, or, while the queue is full, as soon as the
// host hangs up.
void start_stdin_reader(std::shared_ptr<HostInputQueue> lines, std::shared_ptr<HostEnding> ending = nullptr,
                        int fd = 0);

// Standard output as the writer thread and the main task share it.
class HostOutput {
 public:
  HostOutput(int fd, std::shared_ptr<rt::Wake> writer_wake);

  // Writes the lines of `messages` now, on the caller's thread, when the
  // output takes them without blocking (a socket, or a file) and nothing
  // sent through `queue` is still on its way; false when the caller must
  // send them through `queue` instead. What a socket does not take at once
  // is left to the writer thread, which writes it before anything else.
  bool write_now(const std::vector<SidecarMessage>& messages, const rt::Sender<SidecarMessage>& queue);

  // Lines the writer has taken from the channel and not yet written.
  std::size_t unwritten() const { return unwritten_.load(std::memory_order_relaxed); }

 private:
  friend class StdoutWriterLoop;
  HostOutput(int fd, mode_t kind, std::shared_ptr<rt::Wake> writer_wake);

  const int fd_;
  const bool socket_;  // takes writes that must not wait
  const bool direct_;  // writes never block here
  const std::shared_ptr<rt::Wake> writer_wake_;
  std::string text_;   // the main task's lines, built before the lock

  std::mutex mutex_;
  bool writer_busy_ = false;  // the writer has taken messages it has not written yet
  std::string carry_;         // the rest of a line the socket did not take

  std::atomic<std::size_t> unwritten_{0};  // the writer's
};

struct StdoutWriter {
  std::shared_ptr<HostOutput> output;
  std::shared_ptr<rt::Wake> done;  // notified once the writer has stopped
};

// Writes every message as one line to `fd` until every sender is gone, or
// a line too long for one write could not be written whole. The thread is
// never joined: one stuck in a write to a dead pipe must not hold up the
// exit. `ending`, when given, hears of every write it starts and ends.
StdoutWriter start_stdout_writer(rt::Receiver<SidecarMessage> messages, int fd = 1,
                                 std::shared_ptr<HostEnding> ending = nullptr);

}  // namespace cv
