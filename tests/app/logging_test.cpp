/*
 * Points stderr at a pipe, installs the logger, logs one error and checks that the captured line
 * holds ANSI colour codes unless NO_COLOR has a non-empty value.
 */
#include "app/logging.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace cv {
namespace {

// What one error line looks like on stderr when stderr is a pipe, as it is
// under the host app.
std::string logged_through_pipe(const char* no_color) {
  if (no_color) {
    ::setenv("NO_COLOR", no_color, 1);
  } else {
    ::unsetenv("NO_COLOR");
  }
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const int saved = ::dup(2);
  ::dup2(fds[1], 2);
  ::close(fds[1]);
  // Removes an earlier registration, so one case's logger does not carry over into the next.
  spdlog::drop("sidecar");
  install_logger();
  spdlog::error("something went wrong");
  // Must come before descriptor 2 is restored, or buffered text could miss the pipe.
  spdlog::default_logger()->flush();
  ::dup2(saved, 2);
  ::close(saved);
  spdlog::drop("sidecar");
  std::string text(4096, '\0');
  // Both write ends are closed by now, so with nothing logged this returns 0 instead of blocking.
  auto n = ::read(fds[0], text.data(), text.size());
  ::close(fds[0]);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  ::unsetenv("NO_COLOR");
  return text;
}

TEST(Logging, ColourFollowsNoColorEvenOnAPipe) {
  struct Case {
    const char* no_color;
    bool coloured;
  };
  for (const Case& c : {Case{nullptr, true}, Case{"", true}, Case{"1", false}}) {
    auto line = logged_through_pipe(c.no_color);
    SCOPED_TRACE(c.no_color ? c.no_color : "(unset)");
    EXPECT_NE(line.find("something went wrong"), std::string::npos) << line;
    EXPECT_EQ(line.find("\x1b[") != std::string::npos, c.coloured) << line;
  }
}

}  // namespace
}  // namespace cv
