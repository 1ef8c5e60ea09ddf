// The census of the game strand's waits: every call of the seam in src/ (an
// awaitable PageIo call, a wait of the host's timers, and the thin wrappers
// whose callers are the real waits) is a point of some explored scenario's
// undisturbed run, or stands in the table below with why none can reach it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "census.h"

extern char** environ;

namespace cv::overlay::game::explore {
namespace {

namespace fs = std::filesystem;

// A call of the seam found in the sources.
struct SeamCall {
  std::string file;      // relative to src/
  std::size_t line = 0;  // of the called name, where the call takes its site
  std::string function;  // the function it stands in
  std::string text;      // the line, trimmed
  std::string site() const { return file + ":" + std::to_string(line); }
};

// A call no scenario can reach, and why. Found by file, function and a piece
// of the call's line, so it survives edits around it. None today: every
// call of the seam is a point of some scenario.
struct UnreachedCall {
  std::string_view file;
  std::string_view function;
  std::string_view call;
  std::string_view why;
};

const std::vector<UnreachedCall> kUnreached = {};

// The seam: how each of its waits is called. A PageIo call goes through the
// state's `pages`, a wait of the timers through its `timers`; the rest are
// free functions (the seam's own and its thin wrappers).
constexpr std::string_view kPageCalls[] = {
    "emit_room", "emit_room_except", "emit_all",  "emit_batch", "emit_all_except_room", "emit_socket_checked",
    "join",      "leave",            "room_join", "room_leave", "room_size",            "connected",
    "pages_out", "disconnect_all"};
constexpr std::string_view kTimerCalls[] = {"sleep", "wait_point", "cloud_reply_limit"};
constexpr std::string_view kFreeCalls[] = {"game_sleep",   "arm_cloud_reply_limit", "game_blocking",
                                           "answer_host",  "answer_host_event",     "cloud_request",
                                           "send_request", "await_slot",            "request_and_wait"};
// The seam itself: its declarations and the service's implementation.
constexpr std::string_view kSeamFiles[] = {
    "overlay/game_host/page_io.h",     "overlay/game_host/page_io.cpp",   "overlay/game_host/socket_page_io.h",
    "overlay/game_host/socket_page_io.cpp", "overlay/game_host/game_timers.h", "overlay/game_host/game_timers.cpp",
    "overlay/game_host/wait_site.h"};

bool census_ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Whether `line` calls a name of the seam at `at` (where "name(" starts).
bool census_calls_at(std::string_view line, std::size_t at, std::string_view name) {
  if (at > 0 && census_ident_char(line[at - 1])) return false;
  const std::string_view before = line.substr(0, at);
  for (std::string_view page : kPageCalls) {
    if (page == name && before.ends_with("pages->")) return true;
  }
  for (std::string_view timer : kTimerCalls) {
    if (timer == name && before.ends_with("timers->")) return true;
  }
  for (std::string_view free : kFreeCalls) {
    if (free == name && !before.ends_with("->") && !before.ends_with(".")) return true;
  }
  return false;
}

// The arguments of the call whose '(' is at `open` in lines[i], across lines.
std::string census_call_args(const std::vector<std::string>& lines, std::size_t i, std::size_t open) {
  std::string args;
  int depth = 0;
  for (std::size_t at = open; i < lines.size(); ++i, at = 0) {
    for (; at < lines[i].size(); ++at) {
      const char c = lines[i][at];
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) return args;
      args += c;
    }
    args += ' ';
  }
  return args;
}

bool census_names_where(const std::string& args) {
  for (std::size_t at = args.find("where"); at != std::string::npos; at = args.find("where", at + 1)) {
    const bool alone = (at == 0 || !census_ident_char(args[at - 1])) &&
                       (at + 5 >= args.size() || !census_ident_char(args[at + 5]));
    if (alone) return true;
  }
  return false;
}

// The function a line stands in: the name before the '(' of the nearest line
// above it that opens at the first column (a definition; namespaces are not indented).
std::string census_function_of(const std::vector<std::string>& lines, std::size_t i) {
  for (std::size_t up = i + 1; up-- > 0;) {
    const std::string& l = lines[up];
    if (l.empty() || l[0] == ' ' || l[0] == '}' || l[0] == '#' || l[0] == '/') continue;
    const std::size_t paren = l.find('(');
    if (paren == std::string::npos) continue;
    std::size_t start = paren;
    while (start > 0 && census_ident_char(l[start - 1])) --start;
    return l.substr(start, paren - start);
  }
  return {};
}

std::string census_trimmed(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(" \t") + 1 - first));
}

// Every call of the seam under `src`: not its declarations or definitions
// (the return type stands before the name), nor a wrapper passing on its
// caller's `where`, nor the seam's own files.
std::vector<SeamCall> census_scan(const fs::path& src) {
  std::vector<SeamCall> calls;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const fs::path& path = entry.path();
    if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h")) continue;
    const std::string file = fs::relative(path, src).generic_string();
    if (std::find(std::begin(kSeamFiles), std::end(kSeamFiles), file) != std::end(kSeamFiles)) continue;
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l.substr(0, l.find("//")));
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string_view line = lines[i];
      if (line.find('(') == std::string_view::npos) continue;
      for (std::size_t at = 0; at < line.size(); ++at) {
        if (!census_ident_char(line[at]) || (at > 0 && census_ident_char(line[at - 1]))) continue;
        std::size_t end = at;
        while (end < line.size() && census_ident_char(line[end])) ++end;
        if (end >= line.size() || line[end] != '(') continue;
        const std::string_view name = line.substr(at, end - at);
        if (!census_calls_at(line, at, name)) continue;
        if (line.substr(0, at).find("awaitable<") != std::string_view::npos) continue;
        if (census_names_where(census_call_args(lines, i, end))) continue;
        calls.push_back(SeamCall{file, i + 1, census_function_of(lines, i), census_trimmed(line)});
      }
    }
  }
  return calls;
}

// Runs this program again over every explored scenario, undisturbed, and
// returns each site reached with the scenarios that reach it.
std::map<std::string, std::set<std::string>> census_reached(const fs::path& dir) {
  const std::string sites = (dir / "sites.tsv").string();
  const std::string log = (dir / "explore.log").string();
  std::vector<std::string> env = {"CV_EXPLORE_CENSUS=" + sites};
  // The child runs every scenario: none of the parent's filters, shards or
  // reports, nor a replay, carries over.
  for (char** e = environ; *e; ++e) {
    const std::string_view var = *e;
    if (var.starts_with("GTEST_") || var.starts_with("CV_EXPLORE")) continue;
    env.emplace_back(var);
  }
  std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=Explore*:-ExploreCensus.*:ExploreWorldChecks.*"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  std::map<std::string, std::set<std::string>> reached;
  if (spawned != 0) {
    ADD_FAILURE() << "could not run the explorer again: " << std::strerror(spawned);
    return reached;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    const std::string out = text.str();
    ADD_FAILURE() << "the explorer's census run failed (status " << status << "); its output ends:\n"
                  << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
  }
  std::ifstream in(sites);
  for (std::string l; std::getline(in, l);) {
    const std::size_t tab = l.find('\t');
    if (tab != std::string::npos) reached[l.substr(tab + 1)].insert(l.substr(0, tab));
  }
  return reached;
}

std::size_t census_scenarios(const std::map<std::string, std::set<std::string>>& reached) {
  std::set<std::string> scenarios;
  for (const auto& [site, by] : reached) scenarios.insert(by.begin(), by.end());
  return scenarios.size();
}

TEST(ExploreCensus, EveryWaitOfTheGameStrandIsAPoint) {
  const fs::path src = fs::path(census_source_dir()) / "src";
  const fs::path dir = fs::temp_directory_path() / ("cv-explore-census-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::map<std::string, std::set<std::string>> reached = census_reached(dir);
  fs::remove_all(dir);
  const std::vector<SeamCall> calls = census_scan(src);
  ASSERT_FALSE(calls.empty()) << "no call of the seam found under " << src;

  std::set<std::string> found;
  std::set<std::string> listed;
  std::vector<std::string> unreached;
  std::vector<std::string> listed_but_reached;
  std::vector<std::string> stale_rows;
  for (const UnreachedCall& row : kUnreached) {
    bool resolved = false;
    for (const SeamCall& call : calls) {
      if (call.file != row.file || call.function != row.function || call.text.find(row.call) == std::string::npos) {
        continue;
      }
      resolved = true;
      listed.insert(call.site());
      if (auto it = reached.find(call.site()); it != reached.end()) {
        listed_but_reached.push_back(call.site() + " " + call.text + " (reached by '" + *it->second.begin() + "')");
      }
    }
    if (!resolved) {
      stale_rows.push_back(std::string(row.file) + " " + std::string(row.function) + " " + std::string(row.call));
    }
  }
  for (const SeamCall& call : calls) {
    found.insert(call.site());
    if (!reached.contains(call.site()) && !listed.contains(call.site())) {
      unreached.push_back(call.site() + " in " + call.function + ": " + call.text);
    }
  }
  std::vector<std::string> unscanned;
  for (const auto& [site, scenarios] : reached) {
    if (!found.contains(site)) unscanned.push_back(site + " (reached by '" + *scenarios.begin() + "')");
  }
  const auto reached_calls =
      std::count_if(calls.begin(), calls.end(), [&](const SeamCall& call) { return reached.contains(call.site()); });
  std::cout << "[census] " << calls.size() << " calls of the seam, " << reached_calls << " reached undisturbed by "
            << census_scenarios(reached) << " scenarios, " << listed.size() << " listed as unreachable\n";

  auto listing = [](const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += "\n  " + item;
    return text;
  };
  EXPECT_TRUE(unreached.empty()) << "waits of the game strand no scenario reaches undisturbed (add a scenario, or "
                                    "list the call with why it cannot be reached):"
                                 << listing(unreached);
  EXPECT_TRUE(listed_but_reached.empty()) << "calls listed as unreachable that a scenario reaches:"
                                          << listing(listed_but_reached);
  EXPECT_TRUE(stale_rows.empty()) << "rows of the unreachable table that name no call of the seam:"
                                  << listing(stale_rows);
  EXPECT_TRUE(unscanned.empty()) << "points reached at a line the scan did not find as a call of the seam:"
                                 << listing(unscanned);
}

}  // namespace
}  // namespace cv::overlay::game::explore
