#include "app/host_io.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace cv {
namespace {

// A pipe whose read end is drained by a thread of its own.
class DrainedPipe {
 public:
  DrainedPipe() {
    EXPECT_EQ(::pipe(fds_), 0);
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
    auto done = start_stdout_writer(std::move(rx), pipe.write_fd());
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

TEST(StdoutWriter, GivesUpWhenALongLineCannotBeWrittenButNotForShortOnes) {
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);  // every write fails
  auto [tx, rx] = rt::make_channel<SidecarMessage>(8);
  auto done = start_stdout_writer(std::move(rx), fds[1]);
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

}  // namespace
}  // namespace cv
