#include "store/file_io.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "store/data_dir.h"

namespace tessary::store {

// GLib's check refuses NUL bytes, which are valid UTF-8; check between them.
bool valid_utf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t nul = text.find('\0');
    const std::string_view part = text.substr(0, nul);
    if (!part.empty() && !g_utf8_validate_len(part.data(), part.size(), nullptr)) return false;
    if (nul == std::string_view::npos) break;
    text.remove_prefix(nul + 1);
  }
  return true;
}

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now so that a deferred write error (network file systems) is seen.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFree>;

// Names of the temporary files this process is writing right now; a sweep
// leaves them alone (by name: the same name elsewhere is merely left for later).
struct TempFilesInUse {
  std::mutex mutex;
  std::multiset<std::string> names;
};

TempFilesInUse& temp_files_in_use() {
  static TempFilesInUse state;
  return state;
}

// A temporary file about to be written: announced before it is created, and
// removed on the way out unless it was renamed into place.
class TempFile {
 public:
  explicit TempFile(fs::path path) : path_(std::move(path)) {
    TempFilesInUse& in_use = temp_files_in_use();
    std::lock_guard lock(in_use.mutex);
    in_use.names.insert(path_.filename().native());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (owned_ && !kept_) ::unlink(path_.c_str());
    TempFilesInUse& in_use = temp_files_in_use();
    std::lock_guard lock(in_use.mutex);
    in_use.names.erase(in_use.names.find(path_.filename().native()));
  }
  const fs::path& path() const { return path_; }
  // The file at path is ours to remove from now on.
  void own() { owned_ = true; }
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  bool owned_ = false;
  bool kept_ = false;
};

bool in_use(const fs::path& path) {
  TempFilesInUse& state = temp_files_in_use();
  std::lock_guard lock(state.mutex);
  return state.names.contains(path.filename().native());
}

bool is_lower_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Writes all bytes to an open file, flushes them to disk and closes it.
std::optional<std::string> write_all_and_close(Fd& fd, std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd.get(), data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error_detail(errno);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return error_detail(errno);
  if (fd.close() != 0) return error_detail(errno);
  return std::nullopt;
}

fs::path folder_of(const fs::path& path) {
  fs::path dir = path.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

}  // namespace

std::string error_detail(int errnum) {
  return std::string(g_strerror(errnum)) + " (os error " + std::to_string(errnum) + ")";
}

std::optional<std::string> read_file_bytes(const fs::path& path, std::string* detail) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    *detail = error_detail(errno);
    return std::nullopt;
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      *detail = error_detail(errno);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

std::optional<std::string> read_text_file(const fs::path& path, std::string* detail) {
  auto text = read_file_bytes(path, detail);
  if (text && !valid_utf8(*text)) {
    *detail = "文件内容不是有效的 UTF-8 文本";
    return std::nullopt;
  }
  return text;
}

unsigned private_mode_for(const fs::path& target) {
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return kPrivateFileMode;
  return info.st_mode & kPrivateFileMode;
}

namespace {

// Opens path for a whole new content with the given permission bits, also when
// the file already existed with wider ones.
std::optional<std::string> write_with_mode(const fs::path& path, std::string_view bytes, unsigned mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return error_detail(errno);
  // Some shared folders refuse permission changes; the write still counts.
  ::fchmod(fd.get(), mode);
  return write_all_and_close(fd, bytes);
}

}  // namespace

std::optional<std::string> write_file_synced(const fs::path& path, std::string_view bytes) {
  return write_with_mode(path, bytes, private_mode_for(path));
}

void sync_folder(const fs::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

std::optional<TempWriteError> write_through_temp(const fs::path& target, const fs::path& tmp_path,
                                                 std::string_view bytes) {
  TempFile tmp(tmp_path);
  tmp.own();  // a fixed name: whatever is there is our own leftover
  if (auto error = write_with_mode(tmp.path(), bytes, private_mode_for(target))) return TempWriteError{false, *error};
  if (::rename(tmp.path().c_str(), target.c_str()) != 0) return TempWriteError{true, error_detail(errno)};
  tmp.keep();
  sync_folder(folder_of(target));
  return std::nullopt;
}

std::error_code create_private_folders(const fs::path& dir) {
  if (dir.empty() || is_folder(dir)) return {};
  const fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (auto ec = create_private_folders(parent)) return ec;
  }
  if (::mkdir(dir.c_str(), kPrivateFolderMode) != 0 && !(errno == EEXIST && is_folder(dir))) {
    return std::error_code(errno, std::generic_category());
  }
  return {};
}

void restrict_folder(const fs::path& dir) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & 077) != 0) {
    ::chmod(dir.c_str(), info.st_mode & kPrivateFolderMode);
  }
}

void restrict_file(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::chmod(file.c_str(), info.st_mode & kPrivateFileMode);
}

bool is_own_temp_name(std::string_view name, std::string_view target_name) {
  const std::string native_tmp = std::string(kNativeVaultFile) + ".tmp";
  if (name == native_tmp) return target_name.empty() || target_name == kNativeVaultFile;
  // "." + file + "." + 8 hex digits + ".tmp"
  constexpr std::size_t kTail = 1 + 8 + 4;
  if (name.size() < 1 + 1 + kTail || name.front() != '.' || !name.ends_with(".tmp")) return false;
  const std::string_view file = name.substr(1, name.size() - 1 - kTail);
  const std::string_view suffix = name.substr(name.size() - kTail);
  if (suffix.front() != '.' || !is_lower_hex(suffix.substr(1, 8))) return false;
  return target_name.empty() || file == target_name;
}

void remove_stale_temp_files(const fs::path& dir, std::string_view target_name, std::chrono::seconds min_age) {
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (!is_own_temp_name(path.filename().native(), target_name)) continue;
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || in_use(path)) continue;
    const auto changed = fs::last_write_time(path, entry_ec);
    if (entry_ec || now - changed < min_age) continue;
    fs::remove(path, entry_ec);
  }
}

namespace {

// ".<name>.<suffix>.tmp", appended in place: GCC 12 at -O3 takes a chain of
// operator+ starting from a literal for an overlapping copy (-Wrestrict).
std::string temp_file_name(const std::string& name, std::string_view suffix) {
  std::string out;
  out.reserve(name.size() + suffix.size() + 6);
  out += '.';
  out += name;
  out += '.';
  out += suffix;
  out += ".tmp";
  return out;
}

}  // namespace

std::optional<std::string> write_file_replacing(const fs::path& target_in, std::string_view bytes,
                                                RenameRefused on_refused) {
  // Replace what a symbolic link points at, not the link itself.
  fs::path target = target_in;
  std::error_code ec;
  if (fs::is_symlink(target, ec)) {
    fs::path resolved = fs::canonical(target, ec);
    if (!ec) target = resolved;
  }
  const fs::path dir = folder_of(target);
  remove_stale_temp_files(dir, target.filename().native(), kStaleTempAge);

  const unsigned mode = private_mode_for(target);
  std::optional<TempFile> tmp;
  int raw_fd = -1;
  for (int attempt = 0; attempt < 100 && raw_fd < 0; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", g_random_int());
    tmp.emplace(dir / temp_file_name(target.filename().string(), suffix));
    raw_fd = ::open(tmp->path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (raw_fd >= 0) tmp->own();
    else if (errno != EEXIST) return error_detail(errno);
  }
  if (raw_fd < 0) return error_detail(EEXIST);
  Fd fd(raw_fd);
  ::fchmod(fd.get(), mode);

  if (auto error = write_all_and_close(fd, bytes)) return error;
  if (::rename(tmp->path().c_str(), target.c_str()) != 0) {
    const int rename_errno = errno;
    tmp.reset();
    if (on_refused == RenameRefused::WriteInPlace) return write_file_synced(target, bytes);
    return error_detail(rename_errno);
  }
  tmp->keep();
  sync_folder(dir);
  return std::nullopt;
}

std::string path_text(const fs::path& path) {
  const std::string& raw = path.native();
  GText valid(g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size())));
  return valid ? std::string(valid.get()) : std::string();
}

std::string trim(std::string_view text) {
  if (!valid_utf8(text)) {
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t begin = 0, end = text.size();
    while (begin < end && space(text[begin])) ++begin;
    while (end > begin && space(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
  }
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    const char* last = g_utf8_find_prev_char(begin, end);
    if (!last || !g_unichar_isspace(g_utf8_get_char(last))) break;
    end = last;
  }
  return std::string(begin, end);
}

std::string lower_text(std::string_view text) {
  GText valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  if (!valid) return {};
  GText lower(g_utf8_strdown(valid.get(), -1));
  return lower ? std::string(lower.get()) : std::string();
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return g_ascii_tolower(c); });
  return lower;
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool ends_with_separator(std::string_view text) {
  return !text.empty() && (text.back() == '/' || text.back() == '\\');
}

}  // namespace tessary::store
