/*
 * Reads files whole, writes them so that the old content survives until the new is on disk, and
 * cleans up text for paths and arguments. Both write functions end in write_all_and_close, which
 * flushes before it closes. write_file_replacing adds a temporary file, a rename and a flush of
 * the folder around it. System failures come back as text made by error_detail, so callers choose
 * whether to throw. The functions keep no state between calls.
 */
#include "store/file_io.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace tessary::store {

// GLib's check refuses NUL bytes, which are valid UTF-8; check between them.
bool valid_utf8(std::string_view text) {
  // Cuts the text at its NUL bytes and checks the pieces: "a\0b" is checked as "a" and "b". No
  // multi-byte character contains a NUL byte, so a cut can't split a valid one. Empty text is
  // valid.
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

// Owns one descriptor and closes it on any early return. Copying is deleted because two owners
// would close the same number twice.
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
    // Forgotten even when close reports an error, so the destructor can't close a number that may
    // by then belong to another file.
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Text allocated by GLib has to go back through g_free.
struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFree>;

// Writes all bytes to an open file, flushes them to disk and closes it.
std::optional<std::string> write_all_and_close(Fd& fd, std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // write may take fewer bytes than asked: if 4 of 10 are taken, data moves on by 4 and 6 are
    // left for the next round. An interrupted call is simply repeated.
    const ssize_t n = ::write(fd.get(), data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error_detail(errno);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  // Must succeed before the caller renames; otherwise a power cut could leave the new name on a
  // file whose bytes never reached the disk.
  if (::fsync(fd.get()) != 0) return error_detail(errno);
  if (fd.close() != 0) return error_detail(errno);
  return std::nullopt;
}

// A bare "a.json" has an empty parent, which can't be opened as a folder, so "." stands in.
fs::path folder_of(const fs::path& path) {
  fs::path dir = path.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

}  // namespace

std::string error_detail(int errnum) {
  return std::string(g_strerror(errnum)) + " (os error " + std::to_string(errnum) + ")";
}

std::optional<std::string> read_file_bytes(const fs::path& path, std::string* detail) {
  // Opening a folder for reading can succeed; the read then fails and reports it. An empty file
  // gives an empty string, not "nothing".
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

std::optional<std::string> write_file_synced(const fs::path& path, std::string_view bytes) {
  // O_TRUNC empties the old file before the first new byte is written, so an interruption here can
  // lose content. write_file_replacing uses this only as its fallback.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return error_detail(errno);
  return write_all_and_close(fd, bytes);
}

void sync_folder(const fs::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

std::optional<std::string> write_file_replacing(const fs::path& target_in, std::string_view bytes,
                                                RenameRefused on_refused) {
  // Replace what a symbolic link points at, not the link itself.
  fs::path target = target_in;
  std::error_code ec;
  if (fs::is_symlink(target, ec)) {
    // The temporary file then lies in the real file's folder, and so on the file system the rename
    // needs. If the link can't be resolved, the path stays as given.
    fs::path resolved = fs::canonical(target, ec);
    if (!ec) target = resolved;
  }
  const fs::path dir = folder_of(target);

  struct stat old_stat {};
  const bool had_file = ::stat(target.c_str(), &old_stat) == 0 && S_ISREG(old_stat.st_mode);

  fs::path tmp;
  int raw_fd = -1;
  for (int attempt = 0; attempt < 100 && raw_fd < 0; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", g_random_int());
    tmp = dir / ("." + target.filename().string() + "." + suffix + ".tmp");
    // O_EXCL refuses a name already in use, and the loop then draws another, up to 100 times. For
    // "a.json" a name looks like ".a.json.0012ab34.tmp"; the leading dot also keeps it out of the
    // conflict copies that the mirror code lists.
    raw_fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw_fd < 0 && errno != EEXIST) return error_detail(errno);
  }
  if (raw_fd < 0) return error_detail(EEXIST);
  Fd fd(raw_fd);
  // Keep the permissions the user gave the old file.
  if (had_file) ::fchmod(fd.get(), old_stat.st_mode & 07777);

  if (auto error = write_all_and_close(fd, bytes)) {
    ::unlink(tmp.c_str());
    return error;
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    // Saved first, because unlink may overwrite errno.
    const int rename_errno = errno;
    ::unlink(tmp.c_str());
    // Only a refused rename gets here. A failed write returned earlier, with the old target
    // untouched.
    if (on_refused == RenameRefused::WriteInPlace) return write_file_synced(target, bytes);
    return error_detail(rename_errno);
  }
  sync_folder(dir);
  return std::nullopt;
}

std::string path_text(const fs::path& path) {
  const std::string& raw = path.native();
  GText valid(g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size())));
  return valid ? std::string(valid.get()) : std::string();
}

std::string trim(std::string_view text) {
  // GLib's character functions need valid UTF-8, so other input is trimmed byte by byte of ASCII
  // white space only.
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
    // Steps back a whole character, since the last byte may be the tail of a longer one.
    const char* last = g_utf8_find_prev_char(begin, end);
    if (!last || !g_unichar_isspace(g_utf8_get_char(last))) break;
    end = last;
  }
  return std::string(begin, end);
}

// Lower case can differ in byte length from the input, so offsets don't carry over between the
// two.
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

// The error_code form doesn't throw. Links are followed, so one that points nowhere counts as
// absent.
bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The backslash counts too, for paths typed in the Windows manner.
bool ends_with_separator(std::string_view text) {
  return !text.empty() && (text.back() == '/' || text.back() == '\\');
}

}  // namespace tessary::store
