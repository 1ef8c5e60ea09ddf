#include "studio/bridge_flag.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace cv {

namespace {

std::atomic<bool> g_restart_required{false};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool is_studio_program(const std::string& argv0) {
  auto base = lower(argv0.substr(argv0.find_last_of("/\\") + 1));
  return base.find("live studio") != std::string::npos || base.find("livestudio") != std::string::npos;
}

std::vector<std::vector<std::string>> running_command_lines() {
  std::vector<std::vector<std::string>> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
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
