// The WebSocket link over real loopback sockets: the server side is the
// production code on two runtime threads, the client side a minimal frame
// writer and reader. Covers the closing handshake from either side and its
// time bound, writes that wait for a slow peer, control frames that must
// not split a partly written frame, and sends gathered for a whole turn.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "net/detail/asio_strand.h"
#include "net/detail/connection_registry.h"
#include "net/detail/websocket_link.h"
#include "net/detail/websocket_writers.h"
#include "net/http_server.h"
#include "net/send_batch.h"
#include "net/strand.h"
#include "net/ws_frame.h"
#include "ws_test_peer.h"

namespace cv::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using testing::client_close;
using testing::client_frame;
using testing::PeerFrame;
using testing::TestPeer;

constexpr auto kWait = std::chrono::seconds(20);
constexpr std::uint8_t kText = 1, kClose = 8, kPing = 9, kPong = 10;

// Records what the server side's handler sees; tests wait on it.
class Recorder final : public WebSocketHandler {
 public:
  void on_open(std::shared_ptr<WebSocket> socket) override {
    std::lock_guard lock(mu_);
    socket_ = std::move(socket);
    cv_.notify_all();
  }
  void on_message(std::string&& data, bool) override {
    std::lock_guard lock(mu_);
    if (!hold_on_.empty() && data == hold_on_) socket_->hold_reads(true);
    messages_.push_back(std::move(data));
    cv_.notify_all();
  }
  // The message on whose arrival the handler holds the link's reads.
  void hold_on(std::string message) {
    std::lock_guard lock(mu_);
    hold_on_ = std::move(message);
  }
  std::vector<std::string> messages() {
    std::lock_guard lock(mu_);
    return messages_;
  }
  void on_close() override {
    std::lock_guard lock(mu_);
    ++closes_;
    cv_.notify_all();
  }

  std::shared_ptr<WebSocket> socket() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kWait, [&] { return socket_ != nullptr; });
    return socket_;
  }
  bool wait_message(const std::string& m) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kWait, [&] { return std::find(messages_.begin(), messages_.end(), m) != messages_.end(); });
  }
  bool wait_closed() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kWait, [&] { return closes_ > 0; });
  }
  int closes() {
    std::lock_guard lock(mu_);
    return closes_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::shared_ptr<WebSocket> socket_;
  std::vector<std::string> messages_;
  std::string hold_on_;
  int closes_ = 0;
};

// A server side run as the service runs it: one io_context on two threads,
// the connection's reads on a strand, its writes on the shared writers.
class Runtime {
 public:
  Runtime() : strand_(io_), writers_(std::make_shared<detail::WebSocketWriters>(io_.get_executor())) {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Runtime() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  // Runs `fn` on the strand and waits for it.
  template <class Fn>
  auto on_strand(Fn fn) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    strand_.post([&task] { task(); });
    return result.get();
  }

  asio::io_context& io() { return io_; }
  Strand& strand() { return strand_; }
  const std::shared_ptr<detail::WebSocketWriters>& writers() { return writers_; }

 private:
  asio::io_context io_{2};
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  Strand strand_;
  std::shared_ptr<detail::WebSocketWriters> writers_;
  std::vector<std::thread> threads_;
};

// Small enough that a megabyte the peer does not read leaves the server's
// writes waiting. Only the server's buffer is made small: a tiny receive
// buffer beside loopback's 64 KiB segments has the kernel wait for
// zero-window probes, which would make these tests depend on timing.
constexpr int kSmallSendBuffer = 4096;

// One link over a loopback pair: the peer connects, the accepted socket
// becomes the server side.
class LinkTest : public ::testing::Test {
 protected:
  struct Side {
    std::unique_ptr<TestPeer> peer;
    std::shared_ptr<Recorder> handler = std::make_shared<Recorder>();
    std::shared_ptr<WebSocket> socket;
  };

  // Another link; the test fails if it does not open.
  Side connect(int server_sndbuf = 0, WebSocketOptions options = {}) {
    Side side;
    tcp::acceptor acceptor(rt_.io(), tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    side.peer = std::make_unique<TestPeer>(acceptor.local_endpoint().port());
    tcp::socket socket = acceptor.accept();
    socket.set_option(tcp::no_delay(true));
    if (server_sndbuf > 0) socket.set_option(asio::socket_base::send_buffer_size(server_sndbuf));
    auto owner = std::make_shared<int>(0);
    rt_.on_strand([&] {
      auto id = registry_.add([] {});
      detail::start_websocket(std::move(socket), "HTTP/1.1 101 Switching Protocols\r\n\r\n", side.handler, options,
                              rt_.strand().impl().executor, rt_.writers(), owner, registry_, id);
      return 0;
    });
    EXPECT_EQ(side.peer->read_http_head(), "HTTP/1.1 101 Switching Protocols\r\n\r\n");
    side.socket = side.handler->socket();
    EXPECT_TRUE(side.socket);
    return side;
  }

  void open(int server_sndbuf = 0, WebSocketOptions options = {}) {
    Side side = connect(server_sndbuf, options);
    peer_ = std::move(side.peer);
    handler_ = std::move(side.handler);
    socket_ = std::move(side.socket);
    ASSERT_TRUE(socket_);
  }

  void TearDown() override {
    rt_.on_strand([&] {
      registry_.close_all();
      return 0;
    });
  }

  // A link whose close time-out outlasts every wait here (an unread close
  // would fail the test), its reads held once the peer's `hold` has come.
  void open_held_on(const std::string& hold) {
    WebSocketOptions options;
    options.close_timeout = kWait * 2;
    open(0, options);
    handler_->hold_on(hold);
    peer_->write(client_frame(kText, hold));
    ASSERT_TRUE(handler_->wait_message(hold));
  }

  // The server's close, then `before_answer` from the peer and its close.
  void close_from_the_server(const std::string& before_answer = {}) {
    rt_.on_strand([&] {
      socket_->close(1000);
      return 0;
    });
    EXPECT_EQ(read().opcode, kClose);
    if (!before_answer.empty()) peer_->write(client_frame(kText, before_answer));
    peer_->write(client_close(1000));
    peer_->shutdown_write();
    EXPECT_TRUE(handler_->wait_closed());
  }

  bool send(std::string payload) {
    return rt_.on_strand([&] { return socket_->send(WsFrame{std::make_shared<const std::string>(payload), false}); });
  }

  PeerFrame read() {
    auto f = peer_->read_frame();
    if (!f) throw std::runtime_error("the server ended its side before the frame");
    return *f;
  }

  detail::ConnectionRegistry registry_;  // strand only; outlives the runtime
  Runtime rt_;
  std::shared_ptr<Recorder> handler_ = std::make_shared<Recorder>();
  std::shared_ptr<WebSocket> socket_;
  std::unique_ptr<TestPeer> peer_;
};

// Frames that need far more than the socket buffers on both sides take.
std::string numbered(std::size_t i, std::size_t size) {
  std::string s = std::to_string(i) + ":";
  s.resize(std::max(size, s.size()), static_cast<char>('a' + i % 26));
  return s;
}

// --- the closing handshake, started from either side ---

struct CloseCase {
  const char* name;
  std::string peer_first;                        // what the peer sends first, if anything
  std::optional<std::uint16_t> server_close;     // the handler's close, if it starts one
  std::uint16_t expected_code;                   // on the server's close frame
  bool peer_answers;                             // the peer still owes its close frame
  std::size_t max_message = 1'000'000;
};

class CloseHandshake : public LinkTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseHandshake, OneCloseFrameEachWayThenTheServerEndsItsSide) {
  const CloseCase& c = GetParam();
  WebSocketOptions options;
  options.max_message = c.max_message;
  open(0, options);
  if (!c.peer_first.empty()) peer_->write(c.peer_first);
  if (c.server_close) {
    rt_.on_strand([&] {
      socket_->close(*c.server_close);
      return 0;
    });
  }

  PeerFrame f = read();
  EXPECT_EQ(f.opcode, kClose);
  EXPECT_EQ(f.close_code(), c.expected_code);
  EXPECT_FALSE(send("too late")) << "a closing socket takes no more frames";
  if (c.peer_answers) peer_->write(client_close(c.expected_code));
  // Both close frames are through: the server ends its side of TCP first,
  // so nothing more, and in particular no second close frame, comes.
  EXPECT_TRUE(peer_->at_end());
  EXPECT_EQ(handler_->closes(), 0) << "the server waits for the peer to end its side";
  peer_->shutdown_write();
  EXPECT_TRUE(handler_->wait_closed());
}

INSTANTIATE_TEST_SUITE_P(
    Link, CloseHandshake,
    ::testing::Values(CloseCase{"ServerStarts", "", 4000, 4000, true},
                      CloseCase{"PeerStarts", client_close(1001), std::nullopt, 1001, false},
                      CloseCase{"PeerStartsWithoutCode", client_frame(kClose, ""), std::nullopt, kWsCloseNormal, false},
                      // Both close at once: the peer's is in flight when the handler closes.
                      CloseCase{"BothStart", client_close(1000), 1000, 1000, false},
                      CloseCase{"PeerBreaksProtocol", client_frame(kText, "unmasked", false), std::nullopt,
                                kWsCloseProtocolError, false},
                      CloseCase{"PeerSendsTooMuch", client_frame(kText, std::string(100, 'x')), std::nullopt,
                                kWsCloseTooBig, false, 16}),
    [](const auto& info) { return std::string(info.param.name); });

// --- writes that wait for the peer ---

struct BlockedCase {
  const char* name;
  std::size_t frame_size;
  std::size_t frames_each;  // queued before the write blocks, and again while it is blocked
};

class BlockedWrite : public LinkTest, public ::testing::WithParamInterface<BlockedCase> {};

TEST_P(BlockedWrite, FramesQueuedMeanwhileFollowInOrderAndTheCloseLast) {
  const BlockedCase& c = GetParam();
  open(kSmallSendBuffer);
  std::size_t n = 0;
  auto queue_some = [&] {
    return rt_.on_strand([&] {
      for (std::size_t end = n + c.frames_each; n < end; ++n) {
        if (!socket_->send(WsFrame{std::make_shared<const std::string>(numbered(n, c.frame_size)), false})) return false;
      }
      return true;
    });
  };
  ASSERT_TRUE(queue_some());
  // The writers have started, and most of it is still queued behind a
  // write that waits for the socket.
  ASSERT_TRUE(peer_->wait_readable());
  EXPECT_GT(rt_.on_strand([&] { return socket_->queued(); }), 0u);
  ASSERT_TRUE(queue_some());
  rt_.on_strand([&] {
    socket_->close(1000);
    return 0;
  });

  for (std::size_t i = 0; i < n; ++i) {
    PeerFrame f = read();
    ASSERT_EQ(f.opcode, kText) << "frame " << i;
    ASSERT_EQ(f.payload, numbered(i, c.frame_size)) << "frame " << i;
  }
  PeerFrame close = read();
  EXPECT_EQ(close.opcode, kClose);
  EXPECT_EQ(close.close_code(), 1000);
  peer_->write(client_close(1000));
  EXPECT_TRUE(peer_->at_end());
  EXPECT_EQ(rt_.on_strand([&] { return socket_->queued(); }), 0u);
}

INSTANTIATE_TEST_SUITE_P(Link, BlockedWrite,
                         ::testing::Values(BlockedCase{"ManySmallFrames", 100, 10000},
                                           // Larger than one send's batch: frames end mid-write.
                                           BlockedCase{"FramesLargerThanABatch", 100 * 1024 + 7, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- control frames wait for the frame being written ---

// The sender that checks for room as it queues: with `most` frames waiting
// behind a write the peer does not take, the next is refused and never
// written; once the peer has read them, there is room again.
TEST_F(LinkTest, SendWithinRefusesOnceThatManyFramesWait) {
  open(kSmallSendBuffer);
  constexpr std::size_t kMost = 3, kSize = 1024 * 1024;  // one frame is more than both buffers take
  auto frame = [](std::size_t i) { return WsFrame{std::make_shared<const std::string>(numbered(i, kSize)), false}; };
  auto accepted = rt_.on_strand([&] {
    std::vector<bool> out;
    for (std::size_t i = 0; i <= kMost; ++i) out.push_back(socket_->send_within(frame(i), kMost));
    return out;
  });
  EXPECT_EQ(accepted, (std::vector<bool>{true, true, true, false}));
  EXPECT_EQ(rt_.on_strand([&] { return socket_->queued(); }), kMost);

  for (std::size_t i = 0; i < kMost; ++i) ASSERT_EQ(read().payload, numbered(i, kSize)) << "frame " << i;
  EXPECT_TRUE(rt_.on_strand([&] { return socket_->send_within(frame(kMost + 1), kMost); }));
  EXPECT_EQ(read().payload, numbered(kMost + 1, kSize));
}

// What waits is weighed as it is queued and as it goes, for the link and
// for every link sharing the total, and has waited since its first frame
// or the last write that went through; shed, the
// link drops the droppable frames no write has started. Abandoned, it drops
// what no write has started and sends its close right behind the frame in
// flight, so a peer that never reads again holds no more than that frame.
TEST_F(LinkTest, QueuedBytesFollowTheFramesAndShedAndAbandonKeepOnlyWhatMustGo) {
  WebSocketOptions options;
  options.queued_total = std::make_shared<QueuedTotal>();
  open(kSmallSendBuffer, options);
  EXPECT_EQ(rt_.on_strand([&] { return socket_->waiting_since(); }), std::chrono::steady_clock::time_point::max());
  constexpr std::size_t kFrames = 4, kSize = 1024 * 1024;  // one frame is more than both buffers take
  const std::size_t weight = queued_frame_weight(kSize);
  // The second frame alone is one the peer must not miss.
  const auto queued_at = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < kFrames; ++i) {
    ASSERT_TRUE(rt_.on_strand([&] {
      return socket_->send(WsFrame{std::make_shared<const std::string>(numbered(i, kSize)), false, i != 2});
    }));
  }
  ASSERT_TRUE(peer_->wait_readable());
  struct Queued {
    std::size_t frames, bytes, total;
    std::chrono::steady_clock::time_point since;
  };
  const auto queued = [&] {
    return rt_.on_strand([&] {
      return Queued{socket_->queued(), socket_->queued_bytes(), options.queued_total->load(), socket_->waiting_since()};
    });
  };
  Queued before = queued();
  EXPECT_EQ(before.frames, kFrames) << "the first is still being written";
  EXPECT_EQ(before.bytes, kFrames * weight);
  EXPECT_EQ(before.total, before.bytes);
  EXPECT_LE(before.since, std::chrono::steady_clock::now());
  // What the kernel took of the first frame may count as written once.
  EXPECT_GE(before.since, queued_at);

  EXPECT_EQ(rt_.on_strand([&] { return socket_->shed(); }), 2u) << "the third and the fourth";
  Queued shed = queued();
  EXPECT_EQ(shed.frames, 2u);
  EXPECT_EQ(shed.bytes, 2 * weight);
  EXPECT_EQ(shed.total, 2 * weight);

  rt_.on_strand([&] {
    socket_->abandon(kWsCloseTryAgainLater);
    return 0;
  });
  EXPECT_FALSE(send("too late"));
  Queued after = queued();
  EXPECT_EQ(after.frames, 1u);
  EXPECT_EQ(after.bytes, weight);
  EXPECT_EQ(after.total, weight);

  EXPECT_EQ(read().payload, numbered(0, kSize));
  PeerFrame close = read();
  EXPECT_EQ(close.opcode, kClose);
  EXPECT_EQ(close.close_code(), kWsCloseTryAgainLater);
  peer_->write(client_close(kWsCloseTryAgainLater));
  peer_->shutdown_write();
  EXPECT_TRUE(handler_->wait_closed());
  Queued end = queued();
  EXPECT_EQ(end.frames, 0u);
  EXPECT_EQ(end.bytes, 0u);
  EXPECT_EQ(end.total, 0u);
}

// --- reads the handler holds ---

// While the handler holds the reads, what the peer sends next is not read
// (not even its ping); let go, it all comes in order. A close from the
// server lets go of the hold, so the peer's answering close is read and
// the link ends well before its close time-out.
TEST_F(LinkTest, HeldReadsWaitUntilLetGoOrTheServerCloses) {
  open_held_on("hold");
  peer_->write(client_frame(kText, "later"));
  peer_->write(client_frame(kPing, "p"));
  // A grace in which an unheld link would have read both; the check below
  // can only miss a fault on a slow machine, never fail without one.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(handler_->messages(), std::vector<std::string>{"hold"});
  rt_.on_strand([&] {
    socket_->hold_reads(false);
    return 0;
  });
  ASSERT_TRUE(handler_->wait_message("later"));
  EXPECT_EQ(read().opcode, kPong);

  handler_->hold_on("again");
  peer_->write(client_frame(kText, "again"));
  ASSERT_TRUE(handler_->wait_message("again"));
  close_from_the_server();
}

// Once the server has asked to close, what the peer sent before its close
// is passed over, however much of it waits unread: it never reaches the
// handler, and the peer's close still ends the handshake.
TEST_F(LinkTest, AfterTheServersCloseThePeersMessagesArePassedOver) {
  open_held_on("hold");
  peer_->write(client_frame(kText, "unread"));
  peer_->write(client_frame(kText, std::string(300'000, 'u')));
  close_from_the_server("after the close");
  const auto messages = handler_->messages();
  EXPECT_EQ(messages.size(), 1u) << messages.size() - 1 << " message(s) after the hold reached the handler";
}

TEST_F(LinkTest, PongToAPingDuringAPartialWriteFollowsThatFrame) {
  open(kSmallSendBuffer);
  const std::string big(1 << 20, 'A');
  ASSERT_TRUE(send(big));
  ASSERT_TRUE(peer_->wait_readable());  // its first bytes are out; the rest cannot be
  peer_->write(client_frame(kPing, "are you there"));
  peer_->write(client_frame(kText, "after the ping"));
  ASSERT_TRUE(handler_->wait_message("after the ping"));  // so the ping has been read
  ASSERT_TRUE(send("queued after the ping"));

  PeerFrame first = read();
  EXPECT_EQ(first.opcode, kText);
  EXPECT_EQ(first.payload.size(), big.size());
  EXPECT_EQ(first.payload, big);
  PeerFrame pong = read();
  EXPECT_EQ(pong.opcode, kPong);
  EXPECT_EQ(pong.payload, "are you there");
  PeerFrame last = read();
  EXPECT_EQ(last.opcode, kText);
  EXPECT_EQ(last.payload, "queued after the ping");
}

// --- sends gathered for a whole turn of work ---

// Several links written to turn after turn, as the page I/O writes to the
// pages: some turns gather their sends in a batch for the whole turn (with a
// streaming batch nested in it, as a broadcast opens one), some send one by
// one. However the writers and the sockets cut them into writes, every peer
// gets its own frames once each, in the order they were queued.
struct TurnCase {
  const char* name;
  int server_sndbuf;       // 0: the system's; small: writes wait for the peer mid-turn
  std::size_t frame_size;
  std::size_t per_turn;    // frames to each link per turn
  std::size_t turns;
};

class WholeTurnBatch : public LinkTest, public ::testing::WithParamInterface<TurnCase> {};

TEST_P(WholeTurnBatch, EveryPeerGetsItsFramesOnceAndInOrder) {
  const TurnCase& c = GetParam();
  constexpr std::size_t kLinks = 12;  // more than a streaming batch hands over at first
  std::vector<Side> links;
  for (std::size_t i = 0; i < kLinks; ++i) links.push_back(connect(c.server_sndbuf));
  auto payload = [&](std::size_t link, std::size_t n) { return numbered(n, c.frame_size) + "@" + std::to_string(link); };

  // The peers read while the turns queue, so a small buffer fills and drains.
  std::vector<std::thread> readers;
  std::vector<std::string> faults(kLinks);
  for (std::size_t l = 0; l < kLinks; ++l) {
    readers.emplace_back([&, l] {
      std::size_t n = 0;
      try {
        for (; n < c.turns * c.per_turn; ++n) {
          auto f = links[l].peer->read_frame();
          if (!f || f->opcode != kText || f->payload != payload(l, n)) {
            faults[l] = "frame " + std::to_string(n) + (f ? " was " + f->payload.substr(0, 40) : " missing");
            return;
          }
        }
      } catch (const std::exception& e) {
        faults[l] = "frame " + std::to_string(n) + ": " + e.what();
      }
    });
  }
  for (std::size_t turn = 0; turn < c.turns; ++turn) {
    ASSERT_TRUE(rt_.on_strand([&] {
      auto queue = [&] {
        bool all = true;
        // Interleaved as emits to many pages are: each frame to every link.
        for (std::size_t k = 0; k < c.per_turn; ++k) {
          for (std::size_t l = 0; l < kLinks; ++l) {
            WsFrame f{std::make_shared<const std::string>(payload(l, turn * c.per_turn + k)), false};
            all = links[l].socket->send(std::move(f)) && all;
          }
        }
        return all;
      };
      if (turn % 3 == 2) return queue();
      SendBatch turn_batch(SendBatch::Kind::WholeTurn);
      if (turn % 3 == 0) return queue();
      SendBatch nested;
      return queue();
    })) << "turn " << turn;
  }
  for (auto& r : readers) r.join();
  for (std::size_t l = 0; l < kLinks; ++l) EXPECT_EQ(faults[l], "") << "link " << l;
  // A peer may read a write's bytes before its writer has counted them as
  // written: wait for the count.
  const auto queued = [&] {
    return rt_.on_strand([&] {
      std::size_t n = 0;
      for (auto& link : links) n += link.socket->queued();
      return n;
    });
  };
  std::size_t left = queued();
  for (const auto until = std::chrono::steady_clock::now() + kWait; left != 0 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    left = queued();
  }
  EXPECT_EQ(left, 0u) << "frames still counted as queued " << kWait.count() << " s after every peer read them";
}

INSTANTIATE_TEST_SUITE_P(Link, WholeTurnBatch,
                         ::testing::Values(TurnCase{"FewSmallFrames", 0, 60, 3, 30},
                                           // More frames per link than one write carries.
                                           TurnCase{"MoreThanOneWriteTakes", 0, 60, 100, 6},
                                           // Each link's write waits for its peer mid-turn.
                                           TurnCase{"WritesThatWaitForThePeer", kSmallSendBuffer, 3000, 40, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

// Links that end while a turn's batch holds them: a link the server closes
// mid-turn gets what was queued before, then the close frame, and refuses
// what comes after; a link whose peer has gone ends with no harm to the
// others; a link untouched by either gets everything.
TEST_F(LinkTest, LinksThatEndMidTurnLoseOnlyWhatCameAfterTheirEnd) {
  Side closed = connect(), gone = connect(), kept = connect();
  auto frame = [](std::string text) { return WsFrame{std::make_shared<const std::string>(std::move(text)), false}; };
  auto accepted = rt_.on_strand([&] {
    std::vector<bool> out;
    SendBatch batch(SendBatch::Kind::WholeTurn);
    for (int i = 0; i < 3; ++i) {
      out.push_back(closed.socket->send(frame("closed " + std::to_string(i))));
      out.push_back(gone.socket->send(frame("gone " + std::to_string(i))));
      out.push_back(kept.socket->send(frame("kept " + std::to_string(i))));
      if (i == 1) closed.socket->close(1001);
      // The server learns of it once it writes, or reads after this turn.
      if (i == 0) gone.peer->close();
    }
    return out;
  });
  EXPECT_EQ(accepted, (std::vector<bool>{true, true, true, true, true, true, false, true, true}));

  for (int i = 0; i < 2; ++i) EXPECT_EQ(closed.peer->read_frame().value_or(PeerFrame{}).payload, "closed " + std::to_string(i));
  auto close = closed.peer->read_frame();
  ASSERT_TRUE(close);
  EXPECT_EQ(close->opcode, kClose);
  EXPECT_EQ(close->close_code(), 1001);
  closed.peer->write(client_close(1001));
  EXPECT_TRUE(closed.peer->at_end());
  closed.peer->close();
  EXPECT_TRUE(closed.handler->wait_closed());

  EXPECT_TRUE(gone.handler->wait_closed());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(kept.peer->read_frame().value_or(PeerFrame{}).payload, "kept " + std::to_string(i));
  EXPECT_TRUE(rt_.on_strand([&] { return kept.socket->send(frame("kept after")); }));
  EXPECT_EQ(kept.peer->read_frame().value_or(PeerFrame{}).payload, "kept after");
  EXPECT_EQ(kept.handler->closes(), 0);
}

// --- the bound on the closing handshake ---

struct BoundCase {
  const char* name;
  bool server_starts;
  bool peer_reads;  // false: the peer never reads, so the server's writes block
};

class CloseBound : public LinkTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(CloseBound, SocketClosesWhenThePeerStallsTheHandshake) {
  const BoundCase& c = GetParam();
  WebSocketOptions options;
  options.close_timeout = std::chrono::milliseconds(200);
  open(kSmallSendBuffer, options);
  if (!c.peer_reads) {
    ASSERT_TRUE(send(std::string(2 << 20, 'x')));
  }
  if (c.server_starts) {
    rt_.on_strand([&] {
      socket_->close(1000);
      return 0;
    });
  } else {
    peer_->write(client_close(1000));
  }
  if (c.peer_reads) {
    PeerFrame f = read();
    EXPECT_EQ(f.opcode, kClose);
  }
  // The peer neither answers nor ends its side: the bound ends the wait.
  EXPECT_TRUE(handler_->wait_closed());
}

INSTANTIATE_TEST_SUITE_P(Link, CloseBound,
                         ::testing::Values(BoundCase{"PeerNeverAnswers", true, true},
                                           BoundCase{"PeerNeverEndsItsSide", false, true},
                                           BoundCase{"PeerNeverReads", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a server stop ---

// Through the HTTP server: its stop sends what the WebSocket had queued,
// the close frame included, before it closes the socket.
TEST(LinkServerStop, QueuedFramesAndTheCloseGoOutFirst) {
  Runtime rt;
  auto handler = std::make_shared<Recorder>();
  HttpServer server(rt.strand(), [handler](std::shared_ptr<HttpExchange> exchange) {
    exchange->accept_websocket(handler, {});
  });
  ASSERT_TRUE(server.bind(0));
  server.start();
  TestPeer peer(server.port());
  peer.write(
      "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  EXPECT_NE(peer.read_http_head().find(" 101 "), std::string::npos);
  auto socket = handler->socket();
  ASSERT_TRUE(socket);

  constexpr int kFrames = 20;
  rt.on_strand([&] {
    for (int i = 0; i < kFrames; ++i) socket->send(WsFrame{std::make_shared<const std::string>(numbered(i, 200)), false});
    socket->close(1001);
    server.stop();
    return 0;
  });
  for (int i = 0; i < kFrames; ++i) {
    auto f = peer.read_frame();
    ASSERT_TRUE(f) << "frame " << i;
    EXPECT_EQ(f->payload, numbered(i, 200));
  }
  auto close = peer.read_frame();
  ASSERT_TRUE(close);
  EXPECT_EQ(close->opcode, kClose);
  EXPECT_EQ(close->close_code(), 1001);
  EXPECT_TRUE(peer.at_end());
  EXPECT_TRUE(handler->wait_closed());
}

}  // namespace
}  // namespace cv::net
