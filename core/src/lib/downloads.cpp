#include "lib/downloads.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "store/file_io.h"

namespace tessary {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFallbackName = "download";
constexpr int kMaxNumbered = 9999;

std::string plain_file_name(std::string_view suggested) {
  const auto slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (char c : suggested) {
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would otherwise be negative
    // and be dropped as control characters.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) name += c;
  }
  // Leading dots and spaces go, so ".profile" becomes "profile" and ".." becomes the fallback
  // name.
  const auto first = name.find_first_not_of(" .");
  if (first == std::string::npos) return std::string(kFallbackName);
  return name.substr(first);
}

bool on_disk(const fs::path& path) {
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling symlink also counts as taken.
  return fs::exists(fs::symlink_status(path, ec));
}

bool is_staging_name(const std::string& name) {
  return name.size() == kDownloadStagingPrefix.size() + 6 && name.starts_with(kDownloadStagingPrefix);
}

void remove_stale_staging(const fs::path& dir) {
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!is_staging_name(it->path().filename().string()) || !it->is_directory(entry_ec) || it->is_symlink(entry_ec)) continue;
    const auto changed = fs::last_write_time(it->path(), entry_ec);
    if (!entry_ec && now - changed >= store::kStaleTempAge) fs::remove_all(it->path(), entry_ec);
  }
}

// Moves from to a name nobody holds; false when `to` exists.
bool move_without_replacing(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  // A file system without the no-replace rename: look first, then rename.
  if (errno == EINVAL || errno == ENOSYS) {
    if (on_disk(to)) return false;
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
  }
  throw std::system_error(errno, std::generic_category(), "rename");
}

}  // namespace

fs::path download_destination(const fs::path& dir, std::string_view suggested, const std::set<fs::path>& reserved) {
  const auto taken = [&reserved](const fs::path& path) { return reserved.contains(path) || on_disk(path); };
  const fs::path name = plain_file_name(suggested);
  fs::path candidate = dir / name;
  if (!taken(candidate)) return candidate;
  // Only the last extension is split off: "a.tar.gz" becomes "a.tar (2).gz".
  const std::string stem = name.stem().string();
  const std::string extension = name.extension().string();
  for (int n = 2; n <= kMaxNumbered; ++n) {
    candidate = dir / (stem + " (" + std::to_string(n) + ")" + extension);
    if (!taken(candidate)) return candidate;
  }
  return dir / (stem + " (" + std::to_string(kMaxNumbered + 1) + ")" + extension);
}

fs::path create_download_staging(const fs::path& dir) {
  remove_stale_staging(dir);
  std::string pattern = (dir / (std::string(kDownloadStagingPrefix) + "XXXXXX")).string();
  // mkdtemp makes the folder 0700 whatever the umask.
  if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  return pattern;
}

fs::path finish_staged_download(const fs::path& staged_file, const fs::path& dir, std::string_view suggested,
                                const std::set<fs::path>& reserved) {
  struct Discard {
    fs::path staging;
    ~Discard() { discard_download_staging(staging); }
  } discard{staged_file.parent_path()};
  if (::chmod(staged_file.c_str(), store::kPrivateFileMode) != 0) throw std::system_error(errno, std::generic_category(), "chmod");
  for (int attempt = 0; attempt < kMaxNumbered; ++attempt) {
    const fs::path target = download_destination(dir, suggested, reserved);
    if (move_without_replacing(staged_file, target)) {
      store::sync_folder(dir);
      return target;
    }
  }
  throw std::system_error(EEXIST, std::generic_category(), "rename");
}

void discard_download_staging(const fs::path& staging) noexcept {
  if (staging.empty()) return;
  std::error_code ec;
  fs::remove_all(staging, ec);
}

}  // namespace tessary
