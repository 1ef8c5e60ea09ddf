// main() of a benchmark whose games save snapshots: the state folder is a
// fresh temporary one, removed afterwards, so a run never touches the user's.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace cv::bench {

inline int run_with_temp_state(int argc, char** argv, const char* name) {
  std::string folder = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  if (!::mkdtemp(folder.data())) return 1;
  ::setenv("APPDATA", folder.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return 0;
}

}  // namespace cv::bench
