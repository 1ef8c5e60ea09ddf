#include "app/host_io.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace cv {
namespace {

// A pipe, or a socket pair as a host started by Node gives, whose read end
// is drained by a thread of its own, at once or from `drain()` on.
class DrainedPipe {
 public:
  enum class Kind { Pipe, Socket };
  explicit DrainedPipe(Kind kind = Kind::Pipe, bool drain_now = true) {
    if (kind == Kind::Pipe) {
      EXPECT_EQ(::pipe(fds_), 0);
    } else {
      EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    }
    if (drain_now) drain();
  }
  void drain() {
    reader_ = std::thread([this] {
      char buf[65536];
      for (;;) {
        ssize_t n = ::read(fds_[0], buf, sizeof buf);
        if (n <= 0) return;
        text_.append(buf, static_cast<std::size_t>(n));
      }
    });
  }
  ~DrainedPipe() {
    close_write_end();
    if (reader_.joinable()) reader_.join();
    ::close(fds_[0]);
  }
  int write_fd() const { return fds_[1]; }
  void close_write_end() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }
  // Everything written, once the write end is closed.
  const std::string& text() {
    close_write_end();
    if (reader_.joinable()) reader_.join();
    return text_;
  }

 private:
  int fds_[2] = {-1, -1};
  std::thread reader_;
  std::string text_;
};

SidecarMessage log_line(std::string message) { return report::Log{"info", std::move(message)}; }

// Writes `batch` on this thread once the writer is idle: its thread looks
// at its queue, empty or not, a moment after it starts and after each wake.
void write_now_once_idle(HostOutput& output, const std::vector<SidecarMessage>& batch,
                         const rt::Sender<SidecarMessage>& queue) {
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30); !output.write_now(batch, queue);) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "no idle writer to write behind within 30 s";
    std::this_thread::yield();
  }
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  EXPECT_EQ(start, text.size()) << "a line without its LF";
  return lines;
}

TEST(StdoutWriter, WritesLinesInOrderWithALongOneAmongThem) {
  DrainedPipe pipe;
  const std::string long_text(5 * 1024 * 1024 + 7, 'x');  // more than two 2 MiB pieces
  {
    auto [tx, rx] = rt::make_channel<SidecarMessage>(8);
    auto done = start_stdout_writer(std::move(rx), pipe.write_fd()).done;
    tx.try_send(log_line("first"));
    tx.try_send(log_line(long_text));
    tx.try_send(log_line("last"));
    tx.reset();
    done->wait_blocking();
  }
  auto lines = split_lines(pipe.text());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"({"type":"log","level":"info","message":"first"})");
  EXPECT_EQ(lines[1], R"({"type":"log","level":"info","message":")" + long_text + "\"}");
  EXPECT_EQ(lines[2], R"({"type":"log","level":"info","message":"last"})");
}

// Past its byte bound the host's queue lets its oldest lines go; the writer
// says how many before the lines that are left, by type when the queue names
// them. A report of an earlier drop is never let go.
TEST(StdoutWriter, TellsOfLinesDroppedPastTheByteBound) {
  constexpr auto weigh = +[](const SidecarMessage& m) {
    if (const auto* log = std::get_if<report::Log>(&m)) return log->message.size();
    return std::get<report::Event>(m).channel.size();
  };
  const SidecarMessage tally = report::Log{"warn", "dropped 5", true};
  struct Case {
    const char* name;
    rt::ByteBound<SidecarMessage> bound;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"a count", {10, weigh},
       {R"({"type":"log","level":"warn","message":"dropped the oldest 3 message(s) for the host: too much waited while it was not reading"})",
        R"({"type":"log","level":"info","message":"cccccc"})", R"({"type":"log","level":"info","message":"dddd"})"}},
      {"a count by type, the report kept", {10, weigh, &is_tally, &message_type},
       {R"({"type":"log","level":"warn","message":"dropped the oldest 3 message(s) for the host (log: 2, event: 1): too much waited while it was not reading"})",
        R"({"type":"log","level":"warn","message":"dropped 5"})", R"({"type":"log","level":"info","message":"dddd"})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DrainedPipe pipe;
    {
      auto [tx, rx] = rt::make_channel<SidecarMessage>(8, nullptr, c.bound);
      tx.try_send(log_line("aaaaaa"));
      tx.try_send(tally);
      tx.try_send(report::Event{"bbbbbb", nullptr, std::nullopt});
      for (const char* text : {"cccccc", "dddd"}) tx.try_send(log_line(text));
      auto done = start_stdout_writer(std::move(rx), pipe.write_fd()).done;
      tx.reset();
      done->wait_blocking();
    }
    EXPECT_EQ(split_lines(pipe.text()), c.lines);
  }
}

// Reads `fd` until `text` holds at least `size` bytes.
void read_until(int fd, std::string& text, std::size_t size) {
  char buf[65536];
  while (text.size() < size) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ASSERT_GT(n, 0);
    text.append(buf, static_cast<std::size_t>(n));
  }
}

// The drop report says whether the host read while the lines went: drops
// that all came while one write waited are a host that was not reading;
// drops that went on across writes the host took, a host that reads slower
// than events come.
TEST(StdoutWriter, TheDropReportSaysWhetherTheHostReadMeanwhile) {
  constexpr auto weigh = +[](const SidecarMessage& m) { return std::get<report::Log>(m).message.size(); };
  const std::string big(300 * 1024, 'a');  // each line a write of its own
  const std::string big_line = R"({"type":"log","level":"info","message":")" + big + "\"}\n";
  for (const bool reads_between : {false, true}) {
    SCOPED_TRACE(reads_between ? "the host reads between the drops" : "the host reads nothing");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_GT(::fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
    auto [tx, rx] = rt::make_channel<SidecarMessage>(16, nullptr, rt::ByteBound<SidecarMessage>{700 * 1024, weigh});
    tx.try_send(log_line(big));
    tx.try_send(log_line(big));
    auto done = start_stdout_writer(std::move(rx), fds[1]).done;
    std::string text;
    read_until(fds[0], text, 1);  // the writer has taken both and waits in the first one's write
    for (int i = 0; i < 3; ++i) tx.try_send(log_line(big));  // one more than the bound holds
    if (reads_between) {
      // The first line through and the second under way: the writer has
      // looked at the drops since.
      read_until(fds[0], text, big_line.size() + 1);
    }
    tx.try_send(log_line(big));  // another one dropped
    tx.reset();
    while (std::count(text.begin(), text.end(), '\n') < 5) read_until(fds[0], text, text.size() + 1);
    done->wait_blocking();
    ::close(fds[0]);
    ::close(fds[1]);
    const auto lines = split_lines(text);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2], std::string(R"({"type":"log","level":"warn","message":"dropped the oldest 2 message(s) for the host: )") +
                            (reads_between ? "the host reads slower than events come" : "too much waited while it was not reading") +
                            "\"}");
  }
}

TEST(StdoutWriter, GivesUpWhenALongLineCannotBeWrittenButNotForShortOnes) {
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);  // every write fails
  auto [tx, rx] = rt::make_channel<SidecarMessage>(8);
  auto done = start_stdout_writer(std::move(rx), fds[1]).done;
  // Failed short lines are ignored: the writer keeps taking them.
  for (int i = 0; i < 20; ++i) {
    while (tx.try_send(log_line("short")) == rt::TrySend::Full) std::this_thread::yield();
  }
  // A long line whose first piece fails ends it.
  while (tx.try_send(log_line(std::string(3 * 1024 * 1024, 'y'))) == rt::TrySend::Full) std::this_thread::yield();
  done->wait_blocking();
  EXPECT_EQ(tx.try_send(log_line("after")), rt::TrySend::Closed);
  ::close(fds[1]);
}

// The main task writes a batch itself only when nothing sent before it can
// still be on its way, and never to a pipe, which could block it.
TEST(StdoutWriter, TheMainTaskWritesOnlyBehindEverythingSentBefore) {
  for (auto kind : {DrainedPipe::Kind::Socket, DrainedPipe::Kind::Pipe}) {
    DrainedPipe out(kind);
    auto [tx, rx] = rt::make_channel<SidecarMessage>(8);
    auto writer = start_stdout_writer(std::move(rx), out.write_fd());
    const std::vector<SidecarMessage> batch = {log_line("a"), log_line("b")};
    const bool socket = kind == DrainedPipe::Kind::Socket;
    if (socket) {
      ASSERT_NO_FATAL_FAILURE(write_now_once_idle(*writer.output, batch, tx));
    } else {
      EXPECT_FALSE(writer.output->write_now(batch, tx));
      for (const auto& message : batch) tx.try_send(message);
    }
    tx.try_send(log_line("queued"));
    // Whether the writer has taken "queued" yet or not, it is ahead.
    bool direct = writer.output->write_now({log_line("c")}, tx);
    if (!direct) tx.try_send(log_line("c"));
    tx.reset();
    writer.done->wait_blocking();
    auto lines = split_lines(out.text());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], R"({"type":"log","level":"info","message":"a"})");
    EXPECT_EQ(lines[1], R"({"type":"log","level":"info","message":"b"})");
    EXPECT_EQ(lines[2], R"({"type":"log","level":"info","message":"queued"})");
    EXPECT_EQ(lines[3], R"({"type":"log","level":"info","message":"c"})");
  }
}

// What the socket does not take at once is finished by the writer before
// any later line, so no line is cut or split by another.
TEST(StdoutWriter, TheRestOfADirectWriteGoesOutBeforeLaterLines) {
  DrainedPipe out(DrainedPipe::Kind::Socket, false);
  int small = 4096;
  ASSERT_EQ(::setsockopt(out.write_fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  auto [tx, rx] = rt::make_channel<SidecarMessage>(8);
  auto writer = start_stdout_writer(std::move(rx), out.write_fd());
  std::vector<SidecarMessage> batch;
  for (int i = 0; i < 40; ++i) batch.push_back(log_line(std::to_string(i) + std::string(2000, 'x')));
  // Taken in part; the rest is the writer's.
  ASSERT_NO_FATAL_FAILURE(write_now_once_idle(*writer.output, batch, tx));
  EXPECT_FALSE(writer.output->write_now({log_line("later")}, tx));
  tx.try_send(log_line("later"));
  out.drain();
  tx.reset();
  writer.done->wait_blocking();
  auto lines = split_lines(out.text());
  ASSERT_EQ(lines.size(), 41u);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(lines[i], R"({"type":"log","level":"info","message":")" + std::to_string(i) + std::string(2000, 'x') + "\"}");
  }
  EXPECT_EQ(lines[40], R"({"type":"log","level":"info","message":"later"})");
}

// Waits until `done()` holds; fails naming `what` past the deadline.
template <typename Done>
void wait_for_io(const char* what, Done done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  for (auto until = std::chrono::steady_clock::now() + limit; !done();) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "no " << what << " within " << limit.count() << " s";
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Takes what the queue hands over, as each line's type (or "end" or
// "error: ..."), until `enough(got)` or the reader has finished.
template <typename Enough>
std::vector<std::string> take_input(HostInputQueue& queue, Enough enough) {
  std::vector<std::string> got;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30); !enough(got);) {
    bool closed = false;
    auto item = queue.try_pop(closed);
    if (closed) break;
    if (!item) {
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "the reader stopped handing lines over; " << got.size() << " taken";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (auto* lines = std::get_if<InputLines>(&*item)) {
      for (const auto& line : lines->lines) {
        got.push_back(line.message ? std::string(host_message_type(line.message->index())) : "unparsed");
      }
    } else if (std::holds_alternative<InputEnd>(*item)) {
      got.push_back("end");
    } else {
      got.push_back("error: " + std::get<InputError>(*item).message);
    }
  }
  return got;
}

// The writer tells the ending of each write it starts and ends, a pipe's
// worth at most: a host that leaves one waiting is seen stalled, with the
// lines the writer holds counted, and seen taking its lines again once it
// reads.
TEST(StdoutWriter, AWriteTheHostLeavesWaitingIsSeenAndCounted) {
  DrainedPipe out(DrainedPipe::Kind::Pipe, false);
  auto ending = std::make_shared<HostEnding>(std::chrono::seconds(0));
  ending->begin_drain();
  auto [tx, rx] = rt::make_channel<SidecarMessage>(64);
  auto writer = start_stdout_writer(std::move(rx), out.write_fd(), ending);
  constexpr int kLines = 40;  // 400 KB: more than the pipe holds
  for (int i = 0; i < kLines; ++i) {
    while (tx.try_send(log_line(std::string(10'000, 'z'))) == rt::TrySend::Full) std::this_thread::yield();
  }
  wait_for_io("a stalled write", [&] { return ending->host_stalled() && writer.output->unwritten() > 0; });
  out.drain();
  tx.reset();
  writer.done->wait_blocking();
  EXPECT_FALSE(ending->host_stalled());
  EXPECT_EQ(writer.output->unwritten(), 0u);
  EXPECT_EQ(split_lines(out.text()).size(), std::size_t{kLines});
}

// The host's end, written after lines the core has not taken: the reader
// reads on to it and starts the drain at once, and the core still gets
// every line before it, in order. With the core taking nothing, a reader
// past its bound waits instead, and sees a shutdown line only as the core
// takes, but the host hanging up at once.
TEST(StdinReader, SeesTheHostsEndWhileTheCoreTakesNothing) {
  struct Case {
    const char* name;
    std::size_t bound;
    bool shutdown_line;  // else the host closes its input
    bool seen_before_taking;
  };
  const Case cases[] = {
      {"input closed", kHostReadAhead, false, true},
      {"a shutdown line", kHostReadAhead, true, true},
      {"a shutdown line past the bound", 1024, true, false},
      {"input closed past the bound: the hang-up is seen", 1024, false, true},
  };
  constexpr int kLines = 2000;  // several reads' worth, and less than the socket holds
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    auto ending = std::make_shared<HostEnding>(std::chrono::seconds(2));
    auto queue = std::make_shared<HostInputQueue>(c.bound, std::make_shared<rt::Wake>());
    start_stdin_reader(queue, ending, fds[0]);
    std::string text;
    for (int i = 0; i < kLines; ++i) text += R"({"type":"ping","id":)" + std::to_string(i) + "}\n";
    if (c.shutdown_line) text += "{\"type\":\"shutdown\"}\n";
    // A host that does not wait for the service: the socket holds it all.
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    if (!c.shutdown_line) ::close(fds[1]);
    if (c.seen_before_taking) {
      wait_for_io("drain started by the reader", [&] { return ending->draining(); });
    } else {
      // The reader waits for room with the rest unread: a negative that a
      // slow machine can only fail to catch, never fail wrongly.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_FALSE(ending->draining());
    }
    // The core takes every line, the end's last.
    auto got = take_input(*queue, [](const std::vector<std::string>& g) { return g.size() > kLines; });
    EXPECT_TRUE(ending->draining());
    if (c.shutdown_line) ::close(fds[1]);
    auto rest = take_input(*queue, [](const std::vector<std::string>&) { return false; });
    got.insert(got.end(), rest.begin(), rest.end());
    std::vector<std::string> expected(kLines, "ping");
    if (c.shutdown_line) expected.push_back("shutdown");
    expected.push_back("end");
    EXPECT_EQ(got, expected);
    ::close(fds[0]);  // the reader has finished: the queue said so
  }
}

}  // namespace
}  // namespace cv
