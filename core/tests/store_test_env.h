/*
 * Gives each test its own directory tree and puts back the process state it changes when the
 * helper objects are destroyed. StoreTest holds a TempDir and a ScopedEnv as members, and gtest
 * builds a new fixture object per test, so nothing carries over between tests. Members are
 * destroyed in reverse order of declaration: the variables are restored first, then the folder
 * they pointed at is deleted. Environment and resource limits belong to the whole process, so the
 * helpers suit tests that run one after another.
 */
#pragma once
// Test fixture for the data-folder modules: a temporary program folder and home,
// with every environment variable they read pointed at it and restored after.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tessary::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the XXXXXX in place, so the pattern has to be a writable
    // buffer.
    std::string pattern = (fs::temp_directory_path() / "tessary-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the process.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Environment changes undone in reverse order on destruction.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    // Reverse order matters when one name is changed twice: going from A to B to C saves A, then
    // B, and undoing B before A ends at A.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }
  void set(const std::string& name, const std::string& value) {
    save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    save(name);
    ::unsetenv(name.c_str());
  }

 private:
  void save(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    // The value is copied because a later setenv may invalidate getenv's pointer. An empty
    // optional means the name was unset, which differs from set but empty.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Caps the size of files this process may write, as a full disk would.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // The default action of SIGXFSZ kills the process; with it ignored, the oversized write fails
    // with an error instead.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limited = old_;
    // Only the soft limit drops. The hard limit stays, so the destructor can raise the soft one
    // again without privileges.
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

inline void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every file under dir (relative path → content); folders appear with a trailing "/".
inline std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> files;
  if (!fs::exists(dir)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(entry.path(), dir).string();
    if (entry.is_directory()) files[rel + "/"] = "";
    else files[rel] = read_file(entry.path());
  }
  return files;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_dir = tmp.path() / "app";
    home = tmp.path() / "home";
    fs::create_directories(exe_dir);
    fs::create_directories(home);
    env.set("QUINTEL_EXE_DIR", exe_dir.string());
    env.set("HOME", home.string());
    env.set("XDG_DATA_HOME", (home / ".local" / "share").string());
    env.set("XDG_CONFIG_HOME", (home / ".config").string());
    env.set("XDG_CACHE_HOME", (home / ".cache").string());
    for (const char* name : {"QUINTEL_LAUNCHER_EXE", "USERPROFILE", "OneDrive", "OneDriveConsumer",
                             "OneDriveCommercial"}) {
      env.unset(name);
    }
  }

  fs::path data_dir() const { return exe_dir / "Tessary-data"; }

  TempDir tmp;
  ScopedEnv env;
  fs::path exe_dir, home;
};

}  // namespace tessary::testing
