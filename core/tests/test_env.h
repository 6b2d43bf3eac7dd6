#pragma once
// Shared test support: temporary folders, environment changes undone after each
// test, a window and a desktop that record what the commands ask of them, and the
// data-folder fixture with every variable the host reads pointed at a temporary folder.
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

#include "lib/assets.h"
#include "lib/dispatcher.h"
#include "webhost/recording_clipboard.h"

namespace tessary::testing {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;  // relative path -> content

// The built-in default texts the data folder is seeded with.
inline const std::string kDefaultItems(assets::default_vault_items_text());
inline const std::string kDefaultVaults(assets::default_vaults_text());

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tessary-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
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
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Caps the size of files this process may write, as a full disk would.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limited = old_;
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

class QuietWindow final : public platform::WindowControl {
 public:
  void show() override {}
  void unminimize() override {}
  void focus() override {}
  void minimize() override {}
  void maximize() override { maximized = true; }
  void unmaximize() override { maximized = false; }
  bool is_maximized() override { return maximized; }
  bool is_visible() override { return true; }
  void close() override {}
  bool maximized = false;
};

// Records what the commands hand to the desktop; can be told to fail.
class RecordingDesktop final : public platform::Desktop {
 public:
  void open_address(const std::string& url) override {
    if (launch_error) throw *launch_error;
    addresses.push_back(url);
  }
  void show_folder(const fs::path& dir) override {
    if (launch_error) throw *launch_error;
    folders.push_back(dir);
  }
  std::optional<fs::path> pick_folder(const std::string& title, const fs::path& initial) override {
    picks.emplace_back(title, initial);
    if (picker_fails) throw std::runtime_error("no display");
    return pick_answer;
  }

  std::optional<platform::LaunchError> launch_error;
  bool picker_fails = false;
  std::optional<fs::path> pick_answer;
  std::vector<std::string> addresses;
  std::vector<fs::path> folders;
  std::vector<std::pair<std::string, fs::path>> picks;
};

using webhost::RecordingClipboard;

// Replaces every "{root}" in a text with the folder's path.
inline std::string with_root(std::string text, const fs::path& root) {
  for (std::size_t at; (at = text.find("{root}")) != std::string::npos;) text.replace(at, 6, root.string());
  return text;
}

class StoreTest : public ::testing::Test {
 protected:
  // Runs a command through the real table; the JSON text may use "{root}".
  Reply call(std::string_view name, const std::string& args_json = "{}") {
    HostContext host{window, desktop, clipboard};
    return dispatch(name, Json::parse(with_root(args_json, tmp.path())), host);
  }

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
  QuietWindow window;
  RecordingDesktop desktop;
  RecordingClipboard clipboard;
  fs::path exe_dir, home;
};

}  // namespace tessary::testing
