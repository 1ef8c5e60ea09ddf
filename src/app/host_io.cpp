#include "app/host_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "common/text.h"
#include "host/drop_report.h"

namespace cv {
namespace {

constexpr std::size_t kReadBlock = 8192;
constexpr std::size_t kPiece = 2 * 1024 * 1024;
// Small lines that are already queued go out in one batch.
constexpr std::size_t kBatchLimit = 256 * 1024;
// The most the writer hands the host in one write: a pipe's default size.
constexpr std::size_t kWriteChunk = 64 * 1024;

// How often a reader that waits for room looks whether the host hung up.
constexpr auto kHangUpLook = std::chrono::milliseconds(50);
// A parsed line holds several times its text: this share of each line
// keeps many small ones from passing the read-ahead bound on their text.
constexpr std::size_t kLineShare = 256;

// Whether the other end of `fd` is closed (a pipe or socket; never a file
// or terminal), whatever unread input is still in it.
bool hung_up(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP)) != 0;
}

struct Reader {
  std::shared_ptr<HostInputQueue> queue;
  std::shared_ptr<HostEnding> ending;
  int fd;

  void input_closed() const {
    if (ending) ending->begin_drain();
  }

  // False once the core has gone.
  bool push(InputItem item, std::size_t weight = 0) const { return queue->push(std::move(item), weight); }

  // Before the next read: while the core has more than the bound to take,
  // the host is writing without reading, and this thread waits. It is the
  // host link's own thread, outside the runtime, so waiting holds back only
  // further reads. The host hanging up must reach the core all the same.
  bool wait_room() const {
    for (;;) {
      switch (queue->wait_room(kHangUpLook)) {
        case HostInputQueue::Room::Yes: return true;
        case HostInputQueue::Room::Closed: return false;
        case HostInputQueue::Room::NotYet:
          if (hung_up(fd)) input_closed();
          break;
      }
    }
  }
};

// One read's lines, what they weigh, and whether one asks for the shutdown.
struct ReadLines {
  InputLines batch;
  std::size_t weight = 0;
  bool shutdown = false;

  void add(std::string_view line) {
    auto text = trim_unicode(line);
    if (text.empty()) return;
    batch.lines.push_back(deserialize_host_message(text));
    weight += text.size() + kLineShare;
    const auto& message = batch.lines.back().message;
    if (message && std::holds_alternative<cmd::Shutdown>(*message)) shutdown = true;
  }
};

void read_loop(const Reader& reader) {
  const int fd = reader.fd;
  std::string pending;
  // How much of `pending` is known to hold no LF: a long line is scanned
  // once, not again with every block that adds to it.
  std::size_t scanned = 0;
  char buf[kReadBlock];
  for (;;) {
    if (!reader.wait_room()) return;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      reader.input_closed();
      reader.push(InputError{std::strerror(errno)});
      return;
    }
    ReadLines read;
    bool bad_utf8 = false;
    if (n == 0) {
      reader.input_closed();
      if (!pending.empty()) {
        bad_utf8 = !is_valid_utf8(pending);
        if (!bad_utf8) read.add(pending);
      }
    } else {
      pending.append(buf, static_cast<std::size_t>(n));
      std::size_t start = 0;
      for (;;) {
        auto nl = pending.find('\n', std::max(start, scanned));
        if (nl == std::string::npos) break;
        std::size_t end = nl;
        if (end > start && pending[end - 1] == '\r') --end;
        if (!is_valid_utf8(std::string_view(pending).substr(start, end - start))) {
          bad_utf8 = true;
          break;
        }
        read.add(std::string_view(pending).substr(start, end - start));
        start = nl + 1;
      }
      pending.erase(0, start);
      scanned = pending.size();
    }
    // The drain starts as the end is read, whatever the core still has to
    // take before it.
    if (bad_utf8 || read.shutdown) reader.input_closed();
    if (!read.batch.lines.empty() && !reader.push(std::move(read.batch), read.weight)) return;
    if (bad_utf8) {
      reader.push(InputError{"stream did not contain valid UTF-8"});
      return;
    }
    if (n == 0) {
      reader.push(InputEnd{});
      return;
    }
  }
}

// Writes all of `data`; false on the first failure. With `ending`, each
// write is at most a pipe's worth and is told, so a host that reads, even
// slowly, is seen taking what it is given between them.
bool write_all(int fd, const char* data, std::size_t size, HostEnding* ending = nullptr) {
  while (size > 0) {
    if (ending) ending->write_started();
    ssize_t n = ::write(fd, data, ending ? std::min(size, kWriteChunk) : size);
    if (ending) ending->write_ended();
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void start_stdin_reader(std::shared_ptr<HostInputQueue> lines, std::shared_ptr<HostEnding> ending, int fd) {
  std::thread([reader = Reader{std::move(lines), std::move(ending), fd}] {
    read_loop(reader);
    reader.queue->finish();
  }).detach();
}

namespace {

// Whether the host reads while the channel's byte bound drops: each write
// that went through is a look at what it has dropped so far.
struct WriteWatch {
  rt::Receiver<SidecarMessage>& messages;
  HostEnding* ending;
  HostReadWitness witness;

  bool write(int fd, const char* data, std::size_t size) {
    const bool written = write_all(fd, data, size, ending);
    if (written && size != 0) witness.took(messages.dropped());
    return written;
  }
};

// A line longer than one piece goes out piece by piece. When a piece other
// than the last fails, the writer must give up (false); a failure of the
// last piece is ignored like any other.
bool write_long_line(WriteWatch& out, int fd, std::string_view line) {
  for (std::size_t off = 0; off < line.size(); off += kPiece) {
    std::size_t len = std::min(kPiece, line.size() - off);
    if (!out.write(fd, line.data() + off, len) && off + len < line.size()) return false;
  }
  return true;
}

// The messages the writer took, with their weights charged to the host
// channel's budget (none without one), given back as their lines are
// written.
struct TakenMessages {
  rt::detail::RingQueue<SidecarMessage> messages;
  rt::detail::RingQueue<std::size_t> weights;
  std::shared_ptr<rt::ByteBudget> budget;
  // Taken and not yet written: what the host would lose if the service
  // ended now.
  std::atomic<std::size_t>& unwritten;

  void took() { unwritten.store(messages.size(), std::memory_order_relaxed); }

  SidecarMessage pop(std::size_t& charge) {
    if (!weights.empty()) charge += weights.pop_front();
    return messages.pop_front();
  }
  void give_back(std::size_t& charge) const {
    if (budget && charge != 0) budget->give_back(charge);
    charge = 0;
  }
};

// Writes the messages as lines: small ones together in one write, a long
// line after the small ones before it, in pieces of its own. A message's
// charge goes back once its line is written (or failed). False when a long
// line could not be written whole.
bool write_messages(WriteWatch& out, int fd, TakenMessages& queued, std::string& buf) {
  while (!queued.messages.empty()) {
    buf.clear();
    std::size_t charge = 0;
    std::size_t long_start = std::string::npos;
    std::size_t popped = 0;
    while (!queued.messages.empty() && buf.size() < kBatchLimit) {
      std::size_t start = buf.size();
      write_message(queued.pop(charge), buf);
      buf.push_back('\n');
      ++popped;
      if (buf.size() - start > kPiece) {
        long_start = start;
        break;
      }
    }
    // A failed write of small lines is not fatal: the service keeps
    // running until one of its own ending events.
    out.write(fd, buf.data(), std::min(long_start, buf.size()));
    const bool whole =
        long_start == std::string::npos || write_long_line(out, fd, std::string_view(buf).substr(long_start));
    queued.give_back(charge);
    queued.unwritten.fetch_sub(popped, std::memory_order_relaxed);
    if (!whole) return false;
  }
  return true;
}

// With the kinds named by the channel (the lines' types), the host can
// tell what it missed of each, and whether it was reading meanwhile.
SidecarMessage dropped_line(std::uint64_t dropped, const std::vector<rt::DroppedKind>& kinds, bool host_read) {
  return drop_report(dropped, kinds, "the host", host_read ? kHostReadsSlower : kHostNotReading);
}

}  // namespace

class StdoutWriterLoop {
 public:
  static void run(rt::Receiver<SidecarMessage> messages, std::shared_ptr<HostOutput> out,
                  std::shared_ptr<rt::Wake> done, std::shared_ptr<HostEnding> ending) {
    std::string buf;
    std::string carry;
    TakenMessages queued{.messages = {}, .weights = {}, .budget = messages.budget(), .unwritten = out->unwritten_};
    WriteWatch watch{messages, ending.get(), {}};
    std::vector<rt::DroppedKind> kinds;
    for (bool failed = false; !failed;) {
      {
        // Busy from before the messages are taken until they are written:
        // meanwhile the main task queues behind them instead of writing.
        std::lock_guard lock(out->mutex_);
        out->writer_busy_ = true;
        carry.swap(out->carry_);
      }
      bool closed = false;
      messages.take_all(queued.messages, closed, &queued.weights);
      queued.took();
      const bool had_work = !carry.empty() || !queued.messages.empty();
      if (!carry.empty()) {
        watch.write(out->fd_, carry.data(), carry.size());
        carry.clear();
      }
      // What the byte bound let go while the host did not keep up is told
      // once the host reads again, in the place of the lines it drops.
      if (const auto dropped = messages.take_dropped(&kinds); dropped > 0) {
        buf.clear();
        write_message(dropped_line(dropped, kinds, watch.witness.take_read_while_dropping()), buf);
        buf.push_back('\n');
        write_all(out->fd_, buf.data(), buf.size(), ending.get());
      }
      failed = !write_messages(watch, out->fd_, queued, buf);
      if (closed) break;
      {
        std::lock_guard lock(out->mutex_);
        out->writer_busy_ = false;
      }
      // After a pass that wrote, it looks again before it sleeps; a send,
      // the close, or a carry left by the main task wakes it.
      if (!had_work) messages.wait_blocking();
    }
    // A writer that gave up lets go of what it had taken.
    std::size_t charge = 0;
    while (!queued.messages.empty()) queued.pop(charge);
    queued.give_back(charge);
    queued.took();
    messages.close();
    done->notify();
  }
};

namespace {

// The kind of file behind `fd` (S_IFSOCK, S_IFREG...); 0 when unknown.
mode_t file_kind(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

}  // namespace

HostOutput::HostOutput(int fd, std::shared_ptr<rt::Wake> writer_wake)
    : HostOutput(fd, file_kind(fd), std::move(writer_wake)) {}

HostOutput::HostOutput(int fd, mode_t kind, std::shared_ptr<rt::Wake> writer_wake)
    : fd_(fd), socket_(kind == S_IFSOCK), direct_(socket_ || kind == S_IFREG), writer_wake_(std::move(writer_wake)) {}

bool HostOutput::write_now(const std::vector<SidecarMessage>& messages, const rt::Sender<SidecarMessage>& queue) {
  // A pipe or a terminal could block a runtime thread: those stay with the writer.
  if (!direct_ || messages.empty()) return false;
  text_.clear();
  for (const auto& message : messages) {
    write_message(message, text_);
    text_.push_back('\n');
  }
  // Long lines are the writer's, which writes them in pieces.
  if (text_.size() > kBatchLimit) return false;
  std::lock_guard lock(mutex_);
  // Lock order: this, then the queue's own.
  if (writer_busy_ || !carry_.empty() || queue.size() != 0) return false;
  if (!socket_) {
    write_all(fd_, text_.data(), text_.size());
    return true;
  }
  std::size_t sent = 0;
  while (sent < text_.size()) {
    ssize_t n = ::send(fd_, text_.data() + sent, text_.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // Failed like a write of the writer's small lines: the lines are dropped.
    if (n < 0) return true;
    sent += static_cast<std::size_t>(n);
  }
  if (sent < text_.size()) {
    // The writer finishes the line before anything else goes out.
    carry_.assign(text_, sent, std::string::npos);
    writer_wake_->notify();
  }
  return true;
}

StdoutWriter start_stdout_writer(rt::Receiver<SidecarMessage> messages, int fd, std::shared_ptr<HostEnding> ending) {
  auto out = std::make_shared<HostOutput>(fd, messages.wake());
  auto done = std::make_shared<rt::Wake>();
  std::thread(&StdoutWriterLoop::run, std::move(messages), out, done, std::move(ending)).detach();
  return StdoutWriter{std::move(out), std::move(done)};
}

}  // namespace cv
