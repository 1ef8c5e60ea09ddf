// The WebSocket half of a connection. Reading and the handler's calls run
// on the server's strand; writing runs on whichever runtime thread is free
// (WebSocketWriters), so the sends of one broadcast are shared between the
// threads, and a busy connection gathers what queued up meanwhile into one
// system call. A connection keeps no read buffer between frames: reads land
// in a per-thread scratch area and only an unfinished frame is kept.
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <array>
#include <atomic>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

#include "net/detail/websocket_run.h"
#include "net/send_batch.h"
#include "net/ws_frame.h"

namespace cv::net::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using IoExecutor = asio::io_context::executor_type;

namespace {

constexpr std::size_t kBatchBytes = 64 * 1024;  // most gathered into one send
constexpr std::size_t kMaxPieces = 64;          // buffers per send
constexpr std::size_t kKeptFrames = 16;         // queue capacity an idle connection keeps
constexpr std::size_t kReadChunk = 16 * 1024;
// Bound on the closing handshake: from the first close frame to the socket
// being closed, however the peer behaves.
constexpr auto kCloseTimeout = std::chrono::seconds(30);
// Writer tasks at once (the service runs two threads), and connections one
// task serves before it lets other work run.
constexpr unsigned kWriterTasks = 2;
constexpr unsigned kWriterTurn = 16;
constexpr unsigned kWriterTake = 8;
// Connections a send batch gathers before it hands them over: few at first,
// so the writers start at once, then more.
constexpr std::size_t kBatchFirst = 8;
constexpr std::size_t kBatchMost = 128;

thread_local std::array<char, kReadChunk> t_scratch;

// For the read that waits on every idle connection: its operation gets a
// block of its own size, not one of Asio's recycled blocks, which are sized
// for the largest operation the thread ran before (an HTTP read, often).
template <class T>
struct ExactAllocator {
  using value_type = T;
  ExactAllocator() = default;
  template <class U>
  ExactAllocator(const ExactAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) { std::allocator<T>().deallocate(p, n); }
  friend bool operator==(const ExactAllocator&, const ExactAllocator&) { return true; }
};

struct OutFrame {
  enum class Kind : std::uint8_t { Data, Raw, Close };
  std::shared_ptr<const std::string> data;  // the payload; Raw and Close: the whole frame
  WsHeader header;
  Kind kind = Kind::Data;
  std::size_t size() const { return header.size + data->size(); }
};

OutFrame raw_frame(std::string bytes, OutFrame::Kind kind = OutFrame::Kind::Raw) {
  return OutFrame{std::make_shared<const std::string>(std::move(bytes)), WsHeader{}, kind};
}

std::size_t data_frames(const std::vector<OutFrame>& frames, std::size_t from) {
  std::size_t n = 0;
  for (std::size_t i = from; i < frames.size(); ++i) n += frames[i].kind == OutFrame::Kind::Data;
  return n;
}

class Link;

// The thread's open send batch, if any.
struct BatchState {
  std::shared_ptr<WebSocketWriters> writers;
  std::vector<std::weak_ptr<Link>> links;
  std::size_t limit = kBatchFirst;
};
thread_local BatchState* t_batch = nullptr;

}  // namespace

class WebSocketWriters : public std::enable_shared_from_this<WebSocketWriters> {
 public:
  explicit WebSocketWriters(IoExecutor executor) : executor_(executor) {}
  IoExecutor executor() const { return executor_; }

  // Queues a connection that has something to write. Held weakly: a
  // connection that is gone needs no writing.
  void schedule(std::weak_ptr<Link> link) {
    unsigned start = 0;
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(link));
      start = claim_tasks();
    }
    start_tasks(start);
  }

  // The same for a batch, under one lock; empties `links`.
  void schedule(std::vector<std::weak_ptr<Link>>& links) {
    if (links.empty()) return;
    unsigned start = 0;
    {
      std::lock_guard lock(mu_);
      for (auto& l : links) queue_.push_back(std::move(l));
      start = claim_tasks();
    }
    links.clear();
    start_tasks(start);
  }

 private:
  void run();

  // Under mu_: the writer tasks to start for what is queued, one for a
  // little, both for more.
  unsigned claim_tasks() {
    unsigned want = queue_.size() > kWriterTake ? kWriterTasks : 1;
    unsigned start = want > tasks_ ? want - tasks_ : 0;
    tasks_ += start;
    return start;
  }
  void start_tasks(unsigned n) {
    for (unsigned i = 0; i < n; ++i) asio::post(executor_, [self = shared_from_this()] { self->run(); });
  }

  IoExecutor executor_;
  std::mutex mu_;
  std::deque<std::weak_ptr<Link>> queue_;
  unsigned tasks_ = 0;
};

namespace {

// Two locks: `out_mu_` only guards the outbox, so queueing a frame never
// waits for a system call; `io_mu_` guards the socket and everything else
// and is taken first when both are needed.
class Link final : public std::enable_shared_from_this<Link> {
 public:
  Link(tcp::socket socket, StrandExecutor server, std::shared_ptr<WebSocketWriters> writers,
       std::shared_ptr<WebSocketHandler> handler, std::size_t max_message, std::shared_ptr<void> owner,
       ConnectionRegistry& registry, std::uint64_t registry_id)
      : socket_(std::move(socket)),
        server_(std::move(server)),
        writers_(std::move(writers)),
        handler_(std::move(handler)),
        reader_(max_message),
        owner_(std::move(owner)),
        registry_(registry),
        registry_id_(registry_id) {}

  // Server strand.
  void start(std::string handshake_response, const std::shared_ptr<WebSocket>& facade) {
    {
      std::lock_guard io(io_mu_);
      error_code ignored;
      socket_.non_blocking(true, ignored);
    }
    {
      std::lock_guard out(out_mu_);
      outbox_.push_back(raw_frame(std::move(handshake_response)));
      scheduled_ = true;
    }
    writers_->schedule(weak_from_this());
    handler_->on_open(facade);
    std::lock_guard io(io_mu_);
    read();
  }

  bool send(WsFrame frame) {
    OutFrame f{std::move(frame.data), WsHeader{}, OutFrame::Kind::Data};
    f.header = ws_frame_header(frame.binary ? WsOpcode::Binary : WsOpcode::Text, f.data->size());
    {
      std::lock_guard out(out_mu_);
      if (!accepting_) return false;
      outbox_.push_back(std::move(f));
      queued_.fetch_add(1, std::memory_order_relaxed);
      if (scheduled_) return true;
      scheduled_ = true;
    }
    hand_to_writers();
    return true;
  }

  void close(std::uint16_t code) {
    {
      std::lock_guard out(out_mu_);
      if (!accepting_) return;
      accepting_ = false;
      close_requested_ = true;
      close_code_ = code;
    }
    std::lock_guard io(io_mu_);
    if (finished_) return;
    arm_close_timer();
    ensure_scheduled();
  }

  std::size_t queued() const { return queued_.load(std::memory_order_relaxed); }

  // The server stops: what is queued (a shutdown's goodbye, the close
  // frame) still goes out as far as the socket takes it without waiting,
  // as it may not have had its turn with the writers yet.
  void abort() {
    std::lock_guard io(io_mu_);
    for (int round = 0; round < 4 && !finished_ && !write_blocked_; ++round) {
      if (!refill(false) || !write_pending()) break;
    }
    finish();
  }

  // A writer thread: sends one batch, then goes to the back of the queue if
  // more is waiting, so every connection gets its turn.
  void flush() {
    std::lock_guard io(io_mu_);
    if (finished_ || write_blocked_) return;
    if (!refill(true) || !write_pending()) return;
    if (pending_pos_ == pending_.size() && urgent_.empty()) {
      std::lock_guard out(out_mu_);
      if (outbox_.empty() && (!close_requested_ || close_queued_)) {
        scheduled_ = false;
        return;
      }
    }
    writers_->schedule(weak_from_this());
  }

 private:
  // A connection that has just got something to write joins the thread's
  // send batch, or else the writers' queue.
  void hand_to_writers() {
    BatchState* batch = t_batch;
    if (!batch) return writers_->schedule(weak_from_this());
    if (batch->writers != writers_) {
      if (batch->writers) batch->writers->schedule(batch->links);
      batch->writers = writers_;
    }
    batch->links.push_back(weak_from_this());
    if (batch->links.size() < batch->limit) return;
    writers_->schedule(batch->links);
    batch->limit = std::min(batch->limit * 2, kBatchMost);
  }

  // --- reading (server strand) ---

  // One byte through the reactor: it wakes us when data is there, and the
  // rest is read into the scratch area without waiting. Holds io_mu_.
  void read() {
    auto on_data = [self = shared_from_this()](error_code ec, std::size_t n) { self->on_read(ec, n); };
    socket_.async_receive(asio::buffer(&first_byte_, 1),
                          asio::bind_allocator(ExactAllocator<void>(), asio::bind_executor(server_, std::move(on_data))));
  }

  void on_read(error_code ec, std::size_t n) {
    std::vector<WsEvent> messages;  // handed over once the lock is released
    {
      std::lock_guard io(io_mu_);
      if (finished_) return;
      if (ec || n == 0) return finish();
      char* scratch = t_scratch.data();
      scratch[0] = static_cast<char>(first_byte_);
      std::size_t have = 1;
      for (;;) {
        error_code rec;
        std::size_t got = socket_.read_some(asio::buffer(scratch + have, kReadChunk - have), rec);
        bool drained = rec == asio::error::would_block || rec == asio::error::try_again;
        if (rec && !drained) got = 0;
        consume(std::string_view(scratch, have + got), messages);
        if (finished_) break;
        if (rec && !drained) {
          finish();
          break;
        }
        if (drained || have + got < kReadChunk) {
          read();
          break;
        }
        have = 0;
      }
    }
    for (auto& m : messages) {
      if (handler_) handler_->on_message(std::move(m.data), m.binary);
    }
  }

  void consume(std::string_view input, std::vector<WsEvent>& messages) {
    while (!reader_.done()) {
      auto event = reader_.next(input);
      if (!event) return;
      if (event->kind == WsEvent::Kind::Message) {
        messages.push_back(std::move(*event));
      } else {
        handle_control(*event);
        if (finished_) return;
      }
    }
    // After the peer's close or a protocol error the rest is drained unread.
  }

  void handle_control(const WsEvent& event) {
    switch (event.kind) {
      case WsEvent::Kind::Ping:
        if (close_queued_) break;
        urgent_.push_back(raw_frame(ws_pong_frame(event.data)));
        ensure_scheduled();
        break;
      case WsEvent::Kind::Close:
        close_received_ = true;
        if (close_sent_) return teardown();
        start_close(event.code == 0 ? kWsCloseNormal : event.code);
        break;
      case WsEvent::Kind::Error:
        close_received_ = true;  // nothing more is read from this peer
        if (close_sent_) return teardown();
        start_close(event.code);
        break;
      default:
        break;
    }
  }

  // Answers the peer's close, or fails the connection: what is queued and
  // not yet started is dropped, the close frame goes next.
  void start_close(std::uint16_t code) {
    if (close_queued_) return;  // ours is on its way; teardown follows it
    {
      std::lock_guard out(out_mu_);
      accepting_ = false;
      queued_.fetch_sub(data_frames(outbox_, 0), std::memory_order_relaxed);
      outbox_ = {};
    }
    drop_after_current_ = true;
    urgent_.push_back(raw_frame(ws_close_frame(code), OutFrame::Kind::Close));
    close_queued_ = true;
    arm_close_timer();
    ensure_scheduled();
  }

  // --- writing (holds io_mu_) ---

  // Takes the next frames into `pending_` once it is used up; false when
  // there is nothing to write, and then, with `idle`, the connection leaves
  // the writers until the next frame is queued.
  bool refill(bool idle) {
    take_urgent();
    if (pending_pos_ < pending_.size()) return true;
    pending_.clear();
    pending_pos_ = 0;
    offset_ = 0;
    if (pending_.capacity() > kKeptFrames) pending_ = {};
    {
      std::lock_guard out(out_mu_);
      if (!outbox_.empty()) {
        pending_.swap(outbox_);
        return true;
      }
      if (!close_requested_ || close_queued_) {
        if (idle) scheduled_ = false;
        return false;
      }
    }
    pending_.push_back(raw_frame(ws_close_frame(close_code_), OutFrame::Kind::Close));
    close_queued_ = true;
    return true;
  }

  void ensure_scheduled() {
    {
      std::lock_guard out(out_mu_);
      if (scheduled_) return;  // queued, being written, or waiting for the socket
      scheduled_ = true;
    }
    writers_->schedule(weak_from_this());
  }

  // Control frames go in at the next frame boundary; never while a write
  // waits for the socket, as its buffers point into `pending_`.
  void take_urgent() {
    if (write_blocked_) return;
    std::size_t boundary = pending_pos_ + (offset_ > 0 ? 1 : 0);
    if (drop_after_current_) {
      drop_after_current_ = false;
      if (boundary < pending_.size()) {
        queued_.fetch_sub(data_frames(pending_, boundary), std::memory_order_relaxed);
        pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(boundary), pending_.end());
      }
    }
    if (urgent_.empty()) return;
    pending_.insert(pending_.begin() + static_cast<std::ptrdiff_t>(boundary), std::make_move_iterator(urgent_.begin()),
                    std::make_move_iterator(urgent_.end()));
    urgent_ = {};
  }

  // The unsent part of `pending_`, up to the batch limits.
  std::span<const asio::const_buffer> gather(std::array<asio::const_buffer, kMaxPieces>& out,
                                             std::size_t& bytes) const {
    std::size_t n = 0;
    bytes = 0;
    for (std::size_t i = pending_pos_; i < pending_.size() && n + 2 <= kMaxPieces && bytes < kBatchBytes; ++i) {
      const OutFrame& f = pending_[i];
      std::size_t skip = i == pending_pos_ ? offset_ : 0;
      if (skip < f.header.size) {
        out[n++] = asio::buffer(f.header.bytes.data() + skip, f.header.size - skip);
        bytes += f.header.size - skip;
        skip = 0;
      } else {
        skip -= f.header.size;
      }
      if (skip < f.data->size()) {
        out[n++] = asio::buffer(f.data->data() + skip, f.data->size() - skip);
        bytes += f.data->size() - skip;
      }
    }
    return {out.data(), n};
  }

  // Sends what the socket takes now. True when the batch went out and more
  // may follow; false when the rest waits for the socket, or the
  // connection is done.
  bool write_pending() {
    std::array<asio::const_buffer, kMaxPieces> pieces;
    std::size_t bytes = 0;
    auto buffers = gather(pieces, bytes);
    error_code ec;
    std::size_t n = socket_.write_some(buffers, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      n = 0;
    } else if (ec) {
      finish();
      return false;
    }
    advance(n);
    if (finished_) return false;
    if (n == bytes) return true;
    // The socket is full: the reactor says when it takes more.
    buffers = gather(pieces, bytes);
    std::vector<asio::const_buffer> rest(buffers.begin(), buffers.end());
    write_blocked_ = true;
    socket_.async_write_some(
        rest, asio::bind_executor(writers_->executor(), [self = shared_from_this()](error_code wec, std::size_t wn) {
          std::lock_guard io(self->io_mu_);
          self->write_blocked_ = false;
          if (self->finished_) return;
          if (wec) return self->finish();
          self->advance(wn);
          if (!self->finished_) self->writers_->schedule(self->weak_from_this());
        }));
    return false;
  }

  void advance(std::size_t n) {
    while (pending_pos_ < pending_.size()) {
      OutFrame& f = pending_[pending_pos_];
      std::size_t left = f.size() - offset_;
      if (n < left) {
        offset_ += n;
        return;
      }
      n -= left;
      offset_ = 0;
      ++pending_pos_;
      auto kind = f.kind;
      f.data.reset();
      if (kind == OutFrame::Kind::Data) queued_.fetch_sub(1, std::memory_order_relaxed);
      if (kind == OutFrame::Kind::Close) on_close_sent();
    }
  }

  void on_close_sent() {
    close_sent_ = true;
    if (close_received_) teardown();
  }

  // --- closing (holds io_mu_) ---

  void arm_close_timer() {
    if (timer_) return;
    timer_ = std::make_unique<asio::steady_timer>(server_, kCloseTimeout);
    timer_->async_wait([self = shared_from_this()](error_code ec) {
      if (ec) return;
      std::lock_guard io(self->io_mu_);
      self->finish();
    });
  }

  // Both close frames are through: our side of TCP ends, and the reader
  // drains until the peer ends its side, so nothing it sent is answered
  // with a reset.
  void teardown() {
    if (shut_) return;
    shut_ = true;
    arm_close_timer();
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    if (timer_) timer_->cancel();
    {
      std::lock_guard out(out_mu_);
      accepting_ = false;
      outbox_ = {};
    }
    queued_.store(0, std::memory_order_relaxed);
    error_code ignored;
    socket_.close(ignored);  // a write waiting for the socket fails and leaves `pending_` alone
    asio::post(server_, [self = shared_from_this()] {
      self->registry_.remove(self->registry_id_);
      if (auto handler = std::move(self->handler_)) handler->on_close();
    });
  }

  tcp::socket socket_;
  StrandExecutor server_;
  std::shared_ptr<WebSocketWriters> writers_;
  std::shared_ptr<WebSocketHandler> handler_;  // server strand only

  std::mutex out_mu_;
  std::vector<OutFrame> outbox_;
  bool scheduled_ = false;  // with the writers, being written, or waiting for the socket
  bool accepting_ = true;
  bool close_requested_ = false;
  std::uint16_t close_code_ = kWsCloseNormal;
  std::atomic<std::size_t> queued_{0};  // data frames accepted and not yet written

  std::mutex io_mu_;
  WsFrameReader reader_;
  unsigned char first_byte_ = 0;
  std::vector<OutFrame> pending_;  // being written, in order
  std::size_t pending_pos_ = 0;    // first frame not completely written
  std::size_t offset_ = 0;         // bytes of that frame already written
  std::vector<OutFrame> urgent_;   // control frames waiting for a frame boundary
  bool drop_after_current_ = false;
  bool write_blocked_ = false;
  bool close_queued_ = false;
  bool close_sent_ = false;
  bool close_received_ = false;
  bool shut_ = false;
  bool finished_ = false;
  std::unique_ptr<asio::steady_timer> timer_;

  std::shared_ptr<void> owner_;
  ConnectionRegistry& registry_;
  std::uint64_t registry_id_;
};

// What the handler holds. It refers to the link weakly: the link owns the
// handler, and the handler keeps this.
class Connection final : public WebSocket {
 public:
  explicit Connection(std::weak_ptr<Link> link) : link_(std::move(link)) {}
  bool send(WsFrame frame) override {
    auto link = link_.lock();
    return link && link->send(std::move(frame));
  }
  void close(std::uint16_t code) override {
    if (auto link = link_.lock()) link->close(code);
  }
  std::size_t queued() const override {
    auto link = link_.lock();
    return link ? link->queued() : 0;
  }

 private:
  std::weak_ptr<Link> link_;
};

}  // namespace

void WebSocketWriters::run() {
  for (unsigned served = 0; served < kWriterTurn; served += kWriterTake) {
    // A few at a time: the thread that queues them meanwhile rarely has to
    // wait for the lock.
    std::array<std::weak_ptr<Link>, kWriterTake> next;
    std::size_t n = 0;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) {
        --tasks_;
        return;
      }
      for (; n < next.size() && !queue_.empty(); ++n) {
        next[n] = std::move(queue_.front());
        queue_.pop_front();
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (auto link = next[i].lock()) link->flush();
    }
  }
  // Other work (the next emit, reads) gets its turn before the rest.
  asio::post(executor_, [self = shared_from_this()] { self->run(); });
}

}  // namespace cv::net::detail

namespace cv::net {

SendBatch::SendBatch() : outer_(detail::t_batch == nullptr) {
  if (outer_) detail::t_batch = new detail::BatchState();
}

SendBatch::~SendBatch() {
  if (!outer_) return;
  detail::BatchState* batch = detail::t_batch;
  detail::t_batch = nullptr;
  if (batch->writers) batch->writers->schedule(batch->links);
  delete batch;
}

}  // namespace cv::net

namespace cv::net::detail {

std::shared_ptr<WebSocketWriters> make_websocket_writers(IoExecutor executor) {
  return std::make_shared<WebSocketWriters>(executor);
}

void start_websocket(tcp::socket socket, std::string handshake_response, std::shared_ptr<WebSocketHandler> handler,
                     const WebSocketOptions& options, StrandExecutor server, std::shared_ptr<WebSocketWriters> writers,
                     std::shared_ptr<void> owner, ConnectionRegistry& registry, std::uint64_t registry_id) {
  auto link = std::make_shared<Link>(std::move(socket), std::move(server), std::move(writers), std::move(handler),
                                     options.max_message, std::move(owner), registry, registry_id);
  std::weak_ptr<Link> weak = link;
  registry.replace(registry_id, [weak] {
    if (auto l = weak.lock()) l->abort();
  });
  link->start(std::move(handshake_response), std::make_shared<Connection>(weak));
}

}  // namespace cv::net::detail
