// One WebSocket connection: reads and parses the peer's frames on the
// server's strand, writes its own when the writers give it a turn (on any
// runtime thread), and runs the closing handshake. No read buffer is kept
// between frames: reads land in a per-thread scratch area and only an
// unfinished frame is kept.
#include "net/detail/websocket_link.h"

#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <array>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <span>
#include <vector>

#include "net/ws_frame.h"
#include "net/ws_send_queue.h"

namespace cv::net::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

constexpr std::size_t kReadChunk = 16 * 1024;
thread_local std::array<char, kReadChunk> t_scratch;
// The most one read's turn takes in whole messages before it hands them
// over: a peer that keeps sending would otherwise be read for as long as it
// sends, every message of the turn held at once. What is left waits in the
// kernel, and the next turn comes as soon as this one ends.
constexpr std::size_t kReadTurnBytes = 1024 * 1024;

std::chrono::steady_clock::rep now_ticks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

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

bool would_block(const error_code& ec) { return ec == asio::error::would_block || ec == asio::error::try_again; }

// What a link has queued and what of it is written or dropped, kept apart
// from the link so that its handler reads it without taking the link:
// looking for room before every send costs no more than the send.
struct LinkLoad {
  // Server strand, the only one that adds to accepted: read first, it is
  // never less than what retired has seen.
  std::size_t queued() const {
    const std::size_t a = accepted.load(std::memory_order_relaxed);
    return a - retired.load(std::memory_order_relaxed);
  }
  std::size_t queued_bytes() const {
    const std::size_t a = accepted_bytes.load(std::memory_order_relaxed);
    return a - retired_bytes.load(std::memory_order_relaxed);
  }
  std::chrono::steady_clock::time_point waiting_since() const {
    if (queued() == 0) return std::chrono::steady_clock::time_point::max();
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(progress.load(std::memory_order_relaxed)));
  }

  // Data frames ever queued, and what they weighed; changed by send() only.
  std::atomic<std::size_t> accepted{0};
  std::atomic<std::size_t> accepted_bytes{0};
  // Of those, the ones written or dropped, on the writers' side: a line of
  // their own.
  alignas(64) std::atomic<std::size_t> retired{0};
  std::atomic<std::size_t> retired_bytes{0};
  // When the frames waiting last made progress (waiting_since): a send to
  // an idle link, or a write that went through.
  std::atomic<std::chrono::steady_clock::rep> progress{0};
};

// The closing handshake, from the first close frame either way to the
// closed socket. Every step forward is taken with both locks held, so
// either lock is enough to read it.
enum class Closing : std::uint8_t {
  Open,
  Requested,  // the handler closed: our close frame follows what is queued
  Queued,     // our close frame is on its way; the peer's is not in
  Answering,  // the peer's close (or a fault of its) is in; ours is on its way
  Sent,       // ours is out; waiting for the peer's
  Shut,       // both are through: our side of TCP is ended, and reads drain
              // until the peer ends its side, so nothing it sent meets a reset
  Finished,   // the socket is closed
};

// Two locks: `out_mu_` only guards the outbox, so queueing a frame never
// waits for a system call; `io_mu_` guards the socket and everything else
// and is taken first when both are needed.
class Link final : public Writable {
 public:
  Link(tcp::socket socket, StrandExecutor server, std::shared_ptr<WebSocketWriters> writers,
       std::shared_ptr<WebSocketHandler> handler, const WebSocketOptions& options, std::shared_ptr<void> owner,
       ConnectionRegistry& registry, std::uint64_t registry_id)
      : socket_(std::move(socket)),
        server_(std::move(server)),
        writers_(std::move(writers)),
        handler_(std::move(handler)),
        close_timeout_(options.close_timeout),
        queued_total_(options.queued_total),
        reader_(options.max_message),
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
      outbox_.push_back(WsOutFrame::raw(std::move(handshake_response)));
      scheduled_ = true;
    }
    writers_->schedule(weak_from_this());
    handler_->on_open(facade);
    std::lock_guard io(io_mu_);
    read();
  }

  // Server strand. Refused when `most` frames are queued already.
  bool send(WsFrame frame, std::size_t most = kNoLimit) {
    WsOutFrame f = WsOutFrame::message(std::move(frame.data), frame.binary, frame.droppable);
    const std::size_t weight = f.weight();
    {
      std::lock_guard out(out_mu_);
      const std::size_t accepted = load_->accepted.load(std::memory_order_relaxed);
      const std::size_t waiting = accepted - load_->retired.load(std::memory_order_relaxed);
      if (closing_ != Closing::Open || waiting >= most) return false;
      if (waiting == 0) load_->progress.store(now_ticks(), std::memory_order_relaxed);
      outbox_.push_back(std::move(f));
      // Plain stores: only this strand adds, and a locked add here would
      // wait for the line the writers last touched, emit after emit.
      load_->accepted.store(accepted + 1, std::memory_order_relaxed);
      load_->accepted_bytes.store(load_->accepted_bytes.load(std::memory_order_relaxed) + weight, std::memory_order_relaxed);
      if (queued_total_) queued_total_->add(weight);
      if (scheduled_) return true;
      scheduled_ = true;
    }
    // A connection that has just got something to write joins the
    // thread's send batch, or else the writers' queue.
    hand_to_writers(writers_, weak_from_this());
    return true;
  }

  // Server strand.
  void close(std::uint16_t code) {
    std::lock_guard io(io_mu_);
    if (closing_ != Closing::Open) return;
    close_code_ = code;
    move_to(Closing::Requested);
    arm_close_timer();
    ensure_scheduled();
    // The peer's close frame must be read; what it sent before is passed
    // over, however much that is.
    reader_.pass_over_messages();
    reads_held_ = false;
    if (!read_armed_ && !reading_) read();
    held_self_.reset();  // the read holds the link now
  }

  // Server strand. What is queued and not yet started is dropped at once,
  // as far as no write in flight points into it, and the close frame goes
  // next: a peer that reads again finds the close right behind the frame it
  // was in, and one that never does holds no more than that frame.
  void abandon(std::uint16_t code) {
    std::lock_guard io(io_mu_);
    if (closing_ != Closing::Open && closing_ != Closing::Requested) return;
    close_code_ = code;
    {
      std::lock_guard out(out_mu_);
      closing_ = Closing::Queued;
      retire(ws_data_frames(outbox_));
      outbox_ = {};
    }
    retire(sendq_.drop_unstarted_unpinned());
    sendq_.drop_unstarted();
    sendq_.push_control(WsOutFrame::raw(ws_close_frame(code), WsOutFrame::Kind::Close));
    arm_close_timer();
    reader_.pass_over_messages();
    reads_held_ = false;
    if (!read_armed_ && !reading_) read();
    held_self_.reset();
    ensure_scheduled();
  }

  // Server strand. Drops the droppable frames no write has started.
  std::size_t shed() {
    std::lock_guard io(io_mu_);
    if (closing_ != Closing::Open) return 0;
    WsFrameCount dropped;
    {
      std::lock_guard out(out_mu_);
      dropped = drop_data_frames(outbox_, 0, true);
    }
    const WsFrameCount unstarted = sendq_.drop_unstarted_unpinned(true);
    dropped.frames += unstarted.frames;
    dropped.bytes += unstarted.bytes;
    retire(dropped);
    return dropped.frames;
  }

  // Server strand.
  void hold_reads(bool hold) {
    std::lock_guard io(io_mu_);
    if (closing_ != Closing::Open) return;
    reads_held_ = hold;
    // A turn in progress arms the next read itself once its messages are handed over.
    if (!hold && !read_armed_ && !reading_) {
      read();
      held_self_.reset();  // the read holds the link now
    }
  }

  const std::shared_ptr<LinkLoad>& load() const { return load_; }
  static constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

  // The server stops: what is queued (a shutdown's goodbye, the close
  // frame) still goes out as far as the socket takes it without waiting,
  // as it may not have had its turn with the writers yet.
  void abort() {
    std::lock_guard io(io_mu_);
    for (int round = 0; round < 4 && closing_ != Closing::Finished && !write_blocked_; ++round) {
      if (!refill(false) || !write_pending()) break;
    }
    finish();
  }

  // A writer thread: sends one batch, then goes to the back of the queue if
  // more is waiting, so every connection gets its turn.
  void flush() override {
    std::lock_guard io(io_mu_);
    if (closing_ == Closing::Finished || write_blocked_) return;
    if (!refill(true) || !write_pending()) return;
    if (!sendq_.busy()) {
      bool idle = false;
      {
        std::lock_guard out(out_mu_);
        idle = outbox_.empty() && closing_ != Closing::Requested;
        if (idle) {
          scheduled_ = false;
          WsSendQueue::trim(outbox_);
        }
      }
      if (idle) {
        // An idle connection keeps no memory of its busy spell.
        sendq_.recycle();
        return;
      }
    }
    writers_->schedule(weak_from_this());
  }

 private:
  std::shared_ptr<Link> self() { return std::static_pointer_cast<Link>(shared_from_this()); }

  // Holds io_mu_.
  void move_to(Closing next) {
    std::lock_guard out(out_mu_);
    closing_ = next;
  }

  // --- reading (server strand) ---

  // One byte through the reactor: it wakes us when data is there, and the
  // rest is read into the scratch area without waiting. Holds io_mu_.
  void read() {
    read_armed_ = true;
    auto on_data = [self = self()](error_code ec, std::size_t n) { self->on_read(ec, n); };
    socket_.async_receive(asio::buffer(&first_byte_, 1),
                          asio::bind_allocator(ExactAllocator<void>(), asio::bind_executor(server_, std::move(on_data))));
  }

  void on_read(error_code ec, std::size_t n) {
    std::vector<WsEvent> messages;  // handed over once the lock is released
    bool more = false;              // the next read follows the hand-over, unless the handler held reads
    {
      std::lock_guard io(io_mu_);
      read_armed_ = false;
      if (closing_ == Closing::Finished) return;
      if (ec || n == 0) return finish();
      reading_ = true;
      char* scratch = t_scratch.data();
      scratch[0] = static_cast<char>(first_byte_);
      std::size_t have = 1;
      std::size_t taken = 0;  // bytes of the whole messages read this turn
      for (;;) {
        error_code rec;
        std::size_t got = socket_.read_some(asio::buffer(scratch + have, kReadChunk - have), rec);
        bool drained = would_block(rec);
        if (rec && !drained) got = 0;
        const std::size_t before = messages.size();
        consume(std::string_view(scratch, have + got), messages);
        for (std::size_t i = before; i < messages.size(); ++i) taken += messages[i].data.size();
        // What is passed over counts as read, so a turn still ends.
        if (reader_.passing_over()) taken += got;
        if (closing_ == Closing::Finished) break;
        if (rec && !drained) {
          finish();
          break;
        }
        if (drained || have + got < kReadChunk || taken >= kReadTurnBytes) {
          more = true;
          break;
        }
        have = 0;
      }
    }
    for (auto& m : messages) {
      if (handler_) handler_->on_message(std::move(m.data), m.binary);
    }
    std::lock_guard io(io_mu_);
    reading_ = false;
    if (!more || closing_ == Closing::Finished || read_armed_) return;
    if (!reads_held_) return read();
    // With no read waiting, nothing else may keep the link: it keeps itself
    // until the hold ends, the link closes or the server stops.
    held_self_ = self();
  }

  void consume(std::string_view input, std::vector<WsEvent>& messages) {
    while (!reader_.done()) {
      auto event = reader_.next(input);
      if (!event) return;
      if (event->kind == WsEvent::Kind::Message) {
        messages.push_back(std::move(*event));
      } else {
        handle_control(*event);
        if (closing_ == Closing::Finished) return;
      }
    }
    // After the peer's close or a protocol error the rest is drained unread.
  }

  void handle_control(const WsEvent& event) {
    switch (event.kind) {
      case WsEvent::Kind::Ping:
        // No pong after our close frame.
        if (closing_ != Closing::Open && closing_ != Closing::Requested) break;
        sendq_.push_control(WsOutFrame::raw(ws_pong_frame(event.data)));
        ensure_scheduled();
        break;
      case WsEvent::Kind::Close:
        peer_closed(event.code == 0 ? kWsCloseNormal : event.code);
        break;
      case WsEvent::Kind::Error:  // nothing more is read from this peer
        peer_closed(event.code);
        break;
      default:
        break;
    }
  }

  void peer_closed(std::uint16_t code) {
    switch (closing_) {
      case Closing::Open:
      case Closing::Requested:
        return answer(code);
      case Closing::Queued:  // ours is on its way; the teardown follows it
        return move_to(Closing::Answering);
      case Closing::Sent:
        return teardown();
      default:  // the reader stops at the first close
        return;
    }
  }

  // Answers the peer's close, or fails the connection: what is queued and
  // not yet started is dropped, the close frame goes next.
  void answer(std::uint16_t code) {
    {
      std::lock_guard out(out_mu_);
      closing_ = Closing::Answering;
      retire(ws_data_frames(outbox_));
      outbox_ = {};
    }
    sendq_.drop_unstarted();
    sendq_.push_control(WsOutFrame::raw(ws_close_frame(code), WsOutFrame::Kind::Close));
    arm_close_timer();
    ensure_scheduled();
  }

  // --- writing (holds io_mu_) ---

  // Makes sure the send queue has something unsent; false when there is
  // nothing to write, and then, with `idle`, the connection leaves the
  // writers until the next frame is queued.
  bool refill(bool idle) {
    retire(sendq_.at_boundary());
    if (sendq_.busy()) return true;
    bool close_next = false;
    {
      std::lock_guard out(out_mu_);
      if (!outbox_.empty()) {
        sendq_.take(outbox_);
        return true;
      }
      // All written: both queues give back what a busy spell grew.
      WsSendQueue::trim(outbox_);
      close_next = closing_ == Closing::Requested;
      if (close_next) {
        closing_ = Closing::Queued;
      } else if (idle) {
        scheduled_ = false;
      }
    }
    sendq_.recycle();
    if (!close_next) return false;
    sendq_.push(WsOutFrame::raw(ws_close_frame(close_code_), WsOutFrame::Kind::Close));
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

  using Buffers = std::array<asio::const_buffer, WsSendQueue::kMaxPieces>;

  std::span<const asio::const_buffer> gather(Buffers& out, std::size_t& bytes, std::size_t* end) const {
    WsSendQueue::Pieces pieces;
    auto spans = sendq_.gather(pieces, bytes, end);
    for (std::size_t i = 0; i < spans.size(); ++i) out[i] = asio::const_buffer(spans[i].data(), spans[i].size());
    return {out.data(), spans.size()};
  }

  // Sends what the socket takes now. True when the batch went out and more
  // may follow; false when the rest waits for the socket, or the
  // connection is done.
  bool write_pending() {
    Buffers pieces;
    std::size_t bytes = 0;
    auto buffers = gather(pieces, bytes, nullptr);
    error_code ec;
    std::size_t n = socket_.write_some(buffers, ec);
    if (would_block(ec)) {
      n = 0;
    } else if (ec) {
      finish();
      return false;
    }
    written(n);
    if (closing_ == Closing::Finished) return false;
    if (n == bytes) return true;
    // The socket is full: the reactor says when it takes more. Until then
    // the frames the write points into stay as they are.
    std::size_t end = 0;
    buffers = gather(pieces, bytes, &end);
    std::vector<asio::const_buffer> rest(buffers.begin(), buffers.end());
    write_blocked_ = true;
    sendq_.pin(end);
    socket_.async_write_some(rest, asio::bind_executor(writers_->executor(), [self = self()](error_code wec,
                                                                                             std::size_t wn) {
      std::lock_guard io(self->io_mu_);
      self->write_blocked_ = false;
      self->sendq_.unpin();
      if (self->closing_ == Closing::Finished) return;
      if (wec) return self->finish();
      self->written(wn);
      if (self->closing_ != Closing::Finished) self->writers_->schedule(self->weak_from_this());
    }));
    return false;
  }

  // Holds io_mu_, so plain stores are enough.
  void retire(WsFrameCount done) {
    if (done.frames == 0) return;
    load_->retired.store(load_->retired.load(std::memory_order_relaxed) + done.frames, std::memory_order_relaxed);
    load_->retired_bytes.store(load_->retired_bytes.load(std::memory_order_relaxed) + done.bytes, std::memory_order_relaxed);
    if (queued_total_) queued_total_->take(done.bytes);
  }

  void written(std::size_t n) {
    if (n > 0) load_->progress.store(now_ticks(), std::memory_order_relaxed);
    auto done = sendq_.advance(n);
    retire({done.data_frames, done.data_bytes});
    if (!done.close) return;
    if (closing_ == Closing::Answering) {
      teardown();
    } else if (closing_ == Closing::Queued) {
      move_to(Closing::Sent);
    }
  }

  // --- closing (holds io_mu_) ---

  void arm_close_timer() {
    if (timer_) return;
    timer_ = std::make_unique<asio::steady_timer>(server_, close_timeout_);
    timer_->async_wait([self = self()](error_code ec) {
      if (ec) return;
      std::lock_guard io(self->io_mu_);
      self->finish();
    });
  }

  // Both close frames are through.
  void teardown() {
    if (closing_ == Closing::Shut || closing_ == Closing::Finished) return;
    move_to(Closing::Shut);
    arm_close_timer();
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
  }

  void finish() {
    if (closing_ == Closing::Finished) return;
    {
      std::lock_guard out(out_mu_);
      closing_ = Closing::Finished;
      outbox_ = {};
      load_->retired.store(load_->accepted.load(std::memory_order_relaxed), std::memory_order_relaxed);
      const std::size_t accepted_bytes = load_->accepted_bytes.load(std::memory_order_relaxed);
      const std::size_t unretired = accepted_bytes - load_->retired_bytes.load(std::memory_order_relaxed);
      load_->retired_bytes.store(accepted_bytes, std::memory_order_relaxed);
      if (queued_total_) queued_total_->take(unretired);
    }
    if (timer_) timer_->cancel();
    error_code ignored;
    socket_.close(ignored);  // a write waiting for the socket fails and leaves the send queue alone
    asio::post(server_, [self = self()] {
      self->registry_.remove(self->registry_id_);
      if (auto handler = std::move(self->handler_)) handler->on_close();
    });
    held_self_.reset();  // after the post, which holds the link
  }

  tcp::socket socket_;
  StrandExecutor server_;
  std::shared_ptr<WebSocketWriters> writers_;
  std::shared_ptr<WebSocketHandler> handler_;  // server strand only
  std::chrono::milliseconds close_timeout_;
  // What every connection of the server has queued, this one's included.
  const std::shared_ptr<QueuedTotal> queued_total_;

  std::mutex io_mu_;
  std::mutex out_mu_;
  Closing closing_ = Closing::Open;  // changes under both locks

  // out_mu_
  std::vector<WsOutFrame> outbox_;
  bool scheduled_ = false;  // with the writers, being written, or waiting for the socket
  // What is queued and retired, shared with the handler's Connection.
  const std::shared_ptr<LinkLoad> load_ = std::make_shared<LinkLoad>();

  // io_mu_
  WsFrameReader reader_;
  unsigned char first_byte_ = 0;
  bool read_armed_ = false;  // a read waits on the socket
  bool reading_ = false;     // a read turn is handing its messages over
  bool reads_held_ = false;  // the handler asked for no more reads for now
  std::shared_ptr<Link> held_self_;  // while held with no read waiting
  WsSendQueue sendq_;
  bool write_blocked_ = false;
  std::uint16_t close_code_ = kWsCloseNormal;
  std::unique_ptr<asio::steady_timer> timer_;

  std::shared_ptr<void> owner_;
  ConnectionRegistry& registry_;
  std::uint64_t registry_id_;
};

// What the handler holds. It refers to the link weakly: the link owns the
// handler, and the handler keeps this. What is queued it reads from the
// link's load, which outlives the link.
class Connection final : public WebSocket {
 public:
  explicit Connection(const std::shared_ptr<Link>& link) : link_(link), load_(link->load()) {}
  bool send(WsFrame frame) override {
    auto link = link_.lock();
    return link && link->send(std::move(frame));
  }
  bool send_within(WsFrame frame, std::size_t most) override {
    auto link = link_.lock();
    return link && link->send(std::move(frame), most);
  }
  void close(std::uint16_t code) override {
    if (auto link = link_.lock()) link->close(code);
  }
  std::size_t queued() const override { return load_->queued(); }
  std::size_t queued_bytes() const override { return load_->queued_bytes(); }
  void abandon(std::uint16_t code) override {
    if (auto link = link_.lock()) link->abandon(code);
  }
  std::size_t shed() override {
    auto link = link_.lock();
    return link ? link->shed() : 0;
  }
  std::chrono::steady_clock::time_point waiting_since() const override { return load_->waiting_since(); }
  void hold_reads(bool hold) override {
    if (auto link = link_.lock()) link->hold_reads(hold);
  }

 private:
  std::weak_ptr<Link> link_;
  std::shared_ptr<const LinkLoad> load_;
};

}  // namespace

void start_websocket(tcp::socket socket, std::string handshake_response, std::shared_ptr<WebSocketHandler> handler,
                     const WebSocketOptions& options, StrandExecutor server, std::shared_ptr<WebSocketWriters> writers,
                     std::shared_ptr<void> owner, ConnectionRegistry& registry, std::uint64_t registry_id) {
  auto link = std::make_shared<Link>(std::move(socket), std::move(server), std::move(writers), std::move(handler),
                                     options, std::move(owner), registry, registry_id);
  std::weak_ptr<Link> weak = link;
  registry.replace(registry_id, [weak] {
    if (auto l = weak.lock()) l->abort();
  });
  link->start(std::move(handshake_response), std::make_shared<Connection>(link));
}

}  // namespace cv::net::detail
