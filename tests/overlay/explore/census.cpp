#include "census.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace cv::overlay::game::explore {

namespace {

namespace fs = std::filesystem;

// The compiler names a file as it was handed it: absolute, or relative to
// the build folder when the compiler cache rewrote the paths. Either way its
// tail after some "src/" is the file under the repo's src/.
std::optional<std::string> relative_to_src(const std::string& file) {
  const fs::path src = fs::path(CV_SOURCE_DIR) / "src";
  for (std::size_t at = file.find("src/"); at != std::string::npos; at = file.find("src/", at + 1)) {
    if (at != 0 && file[at - 1] != '/') continue;
    const std::string rest = file.substr(at + 4);
    if (!rest.empty() && fs::is_regular_file(src / rest)) return rest;
  }
  return std::nullopt;
}

}  // namespace

std::string census_source_dir() { return CV_SOURCE_DIR; }

std::optional<std::string> census_file() {
  const char* path = std::getenv("CV_EXPLORE_CENSUS");
  if (!path || !*path) return std::nullopt;
  return std::string(path);
}

std::optional<std::string> census_site(const WaitSite& where) {
  // Looked up once per file: a scenario reaches a few dozen files at most.
  static std::map<std::string, std::optional<std::string>> known;
  const std::string file = where.file_name();
  auto it = known.find(file);
  if (it == known.end()) it = known.emplace(file, relative_to_src(file)).first;
  if (!it->second) return std::nullopt;
  return *it->second + ":" + std::to_string(where.line());
}

void census_record(const std::string& path, const std::string& scenario, const std::vector<WaitSite>& sites) {
  std::set<std::string> reached;
  for (const WaitSite& where : sites) {
    if (auto site = census_site(where)) reached.insert(*site);
  }
  std::ofstream out(path, std::ios::app);
  for (const std::string& site : reached) out << scenario << '\t' << site << '\n';
}

}  // namespace cv::overlay::game::explore
