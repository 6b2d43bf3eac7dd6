#include "install_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <optional>

#include "content_hash.h"

namespace tessary::launcher {

namespace {

constexpr std::string_view kTempSuffix = ".tmp";

// Hidden, so that no clean-up by prefix takes a file still being written.
std::string temp_name_for(const std::string& name, long pid) {
  return "." + name + "." + std::to_string(pid) + std::string(kTempSuffix);
}

// The pid inside a temporary name, when name is one of ours.
std::optional<long> temp_owner(std::string_view name) {
  if (!name.starts_with(".") || !name.ends_with(kTempSuffix)) return std::nullopt;
  name.remove_prefix(1);
  if (!name.starts_with(kCoreFilePrefix)) return std::nullopt;
  name.remove_suffix(kTempSuffix.size());
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  long pid = 0;
  const auto digits = name.substr(dot + 1);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  return pid;
}

bool process_gone(long pid) { return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the error a delayed write may surface here.
  int close_checked() {
    const int result = close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

int write_all(int fd, std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return 0;
}

// Not the store's write_file_replacing: that one needs GLib, and the launcher
// loads nothing but the C library. No fsync either: a file cut short by a crash
// fails the next run's hash check and is written again.
int replace_file(const fs::path& path, std::span<const unsigned char> bytes, mode_t mode, long pid) {
  const fs::path temp = path.parent_path() / temp_name_for(path.filename().string(), pid);
  unlink(temp.c_str());  // a leftover of an earlier process with our pid
  Fd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (fd.get() < 0) return errno;
  int error = write_all(fd.get(), bytes);
  // The umask must not take the owner's execute bit away.
  if (!error && fchmod(fd.get(), mode) != 0) error = errno;
  if (const int close_error = fd.close_checked(); !error) error = close_error;
  if (!error && rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error) unlink(temp.c_str());
  return error;
}

}  // namespace

fs::path user_data_home(const char* xdg_data_home, const char* home) {
  // Relative values count as unset, as XDG asks.
  if (xdg_data_home && *xdg_data_home == '/') return fs::path(xdg_data_home);
  if (home && *home == '/') return fs::path(home) / ".local" / "share";
  return fs::path(".");
}

fs::path install_dir(const fs::path& data_home) { return data_home / "Quintel" / "bin"; }

std::string core_file_name(std::string_view version, std::uint64_t hash) {
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(hash & 0xffffffffU));
  return std::string(kCoreFilePrefix) + "_v" + std::string(version) + "_" + hex;
}

std::string process_core_file_name(std::string_view version, std::uint64_t hash, long pid) {
  return core_file_name(version, hash) + "_" + std::to_string(pid);
}

bool make_private_dirs(const fs::path& dir) {
  struct stat info {};
  if (stat(dir.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  const fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) make_private_dirs(parent);
  if (mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  return false;
}

bool file_matches(const fs::path& path, const Payload& payload, mode_t mode) {
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return false;
  struct stat info {};
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if ((info.st_mode & 07777) != mode || static_cast<std::uint64_t>(info.st_size) != payload.bytes.size()) return false;
  const auto hash = file_content_hash(fd.get(), payload.bytes.size());
  return hash && *hash == payload.hash;
}

int install_file(const fs::path& path, const Payload& payload, mode_t mode, long pid) {
  if (file_matches(path, payload, mode)) return 0;
  return replace_file(path, payload.bytes, mode, pid);
}

void remove_other_builds(const fs::path& dir, std::initializer_list<std::string_view> keep) {
  DIR* listing = opendir(dir.c_str());
  if (!listing) return;
  const int dir_fd = dirfd(listing);
  while (const dirent* entry = readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool remove = false;
    if (name.starts_with(kCoreFilePrefix) || name.starts_with(kOlderCoreFilePrefix)) {
      remove = true;
      for (const auto kept : keep) remove = remove && name != kept;
    } else if (const auto owner = temp_owner(name)) {
      remove = process_gone(*owner);
    }
    // Files only: a folder of that name is not ours to empty.
    if (remove) unlinkat(dir_fd, entry->d_name, 0);
  }
  closedir(listing);
}

}  // namespace tessary::launcher
