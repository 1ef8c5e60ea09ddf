/*
 * Walks /proc for the command lines of the running processes, decides from them whether a studio
 * runs without a debugging port, and keeps the answer in one atomic flag. A refresh does blocking
 * file reads on the calling thread, while asking for the flag is a single atomic load. Before the
 * first refresh the answer is false.
 */
#include "studio/bridge_flag.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <filesystem>

namespace cv {

namespace {

std::atomic<bool> g_restart_required{false};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool is_studio_program(const std::string& argv0) {
  // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so a bare name is kept
  // whole.
  auto base = lower(argv0.substr(argv0.find_last_of("/\\") + 1));
  return base.find("live studio") != std::string::npos || base.find("livestudio") != std::string::npos;
}

// The whole of a small /proc file; empty when it can't be read, which is
// normal for a process that ends while we look.
std::string read_proc_file(const std::filesystem::path& path) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A partly read command line could lack the port argument, so it is dropped rather than
      // judged.
      out.clear();
      break;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Processes come and go while the list is walked; none of that is an error.
std::vector<std::vector<std::string>> running_command_lines() {
  std::vector<std::vector<std::string>> out;
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc", ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::string raw = read_proc_file(it->path() / "cmdline");
    std::vector<std::string> args;
    std::size_t start = 0;
    // Arguments end in a NUL: "a\0b\0" gives "a" and "b", and the last NUL adds no empty entry
    // because start then equals the size.
    while (start < raw.size()) {
      auto end = raw.find('\0', start);
      if (end == std::string::npos) end = raw.size();
      args.push_back(raw.substr(start, end - start));
      start = end + 1;
    }
    if (!args.empty()) out.push_back(std::move(args));
  }
  return out;
}

}  // namespace

bool studio_needs_bridge_restart(const std::vector<std::vector<std::string>>& command_lines) {
  bool studio_running = false;
  for (const auto& args : command_lines) {
    if (args.empty() || !is_studio_program(args.front())) continue;
    studio_running = true;
    for (const auto& a : args) {
      // A prefix match, so the form with "=" and a port counts too. One studio process with the
      // argument settles the answer for all of them.
      if (a.rfind("--remote-debugging-port", 0) == 0) return false;
    }
  }
  return studio_running;
}

bool bridge_restart_required() { return g_restart_required.load(); }

void refresh_bridge_restart_flag() {
  g_restart_required.store(studio_needs_bridge_restart(running_command_lines()));
}

}  // namespace cv
