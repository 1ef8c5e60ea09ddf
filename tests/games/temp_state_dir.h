// Points the snapshot store at a fresh temporary folder for one test and puts
// the environment back afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace cv::testing_support {

// Holds a variable's earlier value and restores it on destruction. A variable that was not set is
// removed again rather than left empty. The name is kept as a pointer, so it must outlive the
// object, as a literal does.
class ScopedEnv {
 public:
  explicit ScopedEnv(const char* name) : name_(name) {
    // Copied at once, since a later setenv may overwrite what getenv points to.
    if (const char* v = std::getenv(name)) saved_ = v;
  }
  ~ScopedEnv() {
    if (saved_) ::setenv(name_, saved_->c_str(), 1);
    else ::unsetenv(name_);
  }
  void set(const std::string& value) { ::setenv(name_, value.c_str(), 1); }
  void unset() { ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// The destructor body runs before the members are destroyed, so the folder goes first and the
// variables are restored after it. The environment belongs to the whole process.
class TempStateDir {
 public:
  TempStateDir() : TempStateDir(std::filesystem::temp_directory_path()) {}
  // A folder under `base` (a tmpfs, for a test that makes thousands).
  explicit TempStateDir(const std::filesystem::path& base) {
    // mkdtemp replaces the X's in place, so it needs a writable string.
    std::string pattern = (base / "cv-store-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    appdata_.set(root_.string());
    home_.set(root_.string());
    // Keeps a key set in the caller's environment out of the test.
    key_.unset();
  }
  ~TempStateDir() {
    // With an error code a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempStateDir(const TempStateDir&) = delete;
  TempStateDir& operator=(const TempStateDir&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path dir() const { return root_ / "Corvantis" / "sidecar-state"; }
  std::filesystem::path file(const std::string& store_name) const { return dir() / (store_name + ".json"); }
  std::filesystem::path marker() const { return dir() / ".sig-v1"; }

  ScopedEnv& appdata() { return appdata_; }
  ScopedEnv& home() { return home_; }
  ScopedEnv& key() { return key_; }

 private:
  std::filesystem::path root_;
  ScopedEnv appdata_{"APPDATA"};
  ScopedEnv home_{"HOME"};
  ScopedEnv key_{"CORVANTIS_SNAPSHOT_KEY"};
};

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Files in `dir` whose names start with `prefix`.
inline int count_files_with_prefix(const std::filesystem::path& dir, const std::string& prefix) {
  int n = 0;
  // A folder that can't be opened gives an empty range, so the count is 0.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) ++n;
  }
  return n;
}

}  // namespace cv::testing_support
