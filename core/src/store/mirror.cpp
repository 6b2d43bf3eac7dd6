/*
 * Writes a second copy of the vault to a folder chosen by the user and tells the page when
 * something else changes it there. cmd_watch_mirror_folder hands report_change to the folder
 * watcher, which calls it with the names that changed. write_mirror_copy notes the identity of the
 * file it has just written, and report_change uses that to keep quiet about the program's own
 * saves. Both share the single MirrorWatch state. Conflict copies are recognised by name alone,
 * and the same test decides what is listed, reported and allowed to be removed.
 */
#include "store/mirror.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "store/data_dir.h"
#include "store/file_io.h"

namespace tessary::store {

namespace {

// Enough to tell our own last write from a file another program put there:
// an atomic replacement always brings a new inode.
struct FileIdentity {
  // The inode alone isn't enough: the WriteInPlace fallback keeps it, and a file system may reuse
  // a freed one. Size and the time in nanoseconds tell those cases apart.
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  bool operator==(const FileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec;
  }
};

// Gives nothing for a missing file, a folder or a special file. Links are followed, so the
// identity is that of the file behind the link.
std::optional<FileIdentity> identity_of(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

// The watch and our last mirror write. Used only on the thread that runs the
// commands (the watch's reports arrive there too), so it needs no lock.
struct MirrorWatch {
  // Empty while no watch runs; report_change then ignores what still arrives.
  std::optional<MirrorTarget> watched;
  EventSink* events = nullptr;
  // Borrowed from the host, like events, and not freed here.
  platform::FolderWatcher* watcher = nullptr;
  // Set by a successful mirror write whether or not a watch runs, and kept when one stops, so a
  // watch started later still knows the last write.
  fs::path own_file;
  std::optional<FileIdentity> own_write;
};

MirrorWatch& mirror_watch() {
  static MirrorWatch state;
  return state;
}

// Example: 1700000000 s and 123456789 ns give 1700000000123. Times before 1970 become 0.
std::int64_t epoch_ms(const timespec& t) {
  const auto ms = static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
  return ms > 0 ? ms : 0;
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
    // The cast matters: UTF-8 bytes can be negative as char, and tolower is undefined for such
    // values.
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

bool ends_with_ascii_ci(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && starts_with_ascii_ci(text.substr(text.size() - suffix.size()), suffix);
}

std::string_view strip_spaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// "(1)", " (12) ", "（2）".
bool numbered_suffix(std::string_view middle) {
  // " (12) " is stripped to "(12)", loses its opening and closing bracket and leaves "12", which
  // passes. "(2024)" fails, as only one to three digits are allowed. ASCII and full-width brackets
  // may be mixed.
  middle = strip_spaces(middle);
  for (std::string_view open : {"(", "\xEF\xBC\x88"}) {
    if (middle.substr(0, open.size()) != open) continue;
    middle.remove_prefix(open.size());
    for (std::string_view close : {")", "\xEF\xBC\x89"}) {
      if (middle.size() < close.size() || middle.substr(middle.size() - close.size()) != close) continue;
      const std::string_view digits = strip_spaces(middle.substr(0, middle.size() - close.size()));
      return !digits.empty() && digits.size() <= 3 &&
             std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
  }
  return false;
}

// "-DESKTOP-7F3K": a machine name appended by the client.
bool machine_suffix(std::string_view middle) {
  // Judged by shape only: a hyphen followed by 1 to 63 letters, digits, hyphens or underscores.
  // "-old" therefore passes as well as a machine name.
  if (middle.size() < 2 || middle.size() > 64 || middle.front() != '-') return false;
  return std::all_of(middle.begin() + 1, middle.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

void report_change(const std::set<std::string>& names) {
  MirrorWatch& state = mirror_watch();
  if (!state.watched) return;
  // A copy, so the values below hold even if state.watched changes meanwhile.
  const MirrorTarget target = *state.watched;
  const std::string file_name = target.file.filename().string();
  bool file_touched = false, copies_touched = false;
  for (const std::string& name : names) {
    if (name == file_name) file_touched = true;
    else if (is_conflict_copy_name(name, file_name)) copies_touched = true;
  }
  const auto now = identity_of(target.file);
  // Compares the file as it is now, not as it was when the report was sent. If another program has
  // replaced it since our write, the identities differ and the change is reported.
  const bool own = now && state.own_write && state.own_file == target.file && *now == *state.own_write;
  const bool file_changed = file_touched && now && !own;
  std::vector<std::string> copies = list_conflict_copies(target.file);
  // A deleted mirror file alone sends nothing, since now is then empty. Neither does removing the
  // last conflict copy, because the list is empty by the time it is read.
  if (!file_changed && !(copies_touched && !copies.empty())) return;
  emit_event(state.events, "mirror.changed",
             Json{{"dir", path_text(target.dir)},
                  {"file", path_text(target.file)},
                  {"fileChanged", file_changed},
                  {"fileSize", now ? static_cast<std::uint64_t>(now->size) : 0},
                  {"modifiedEpochMs", now ? epoch_ms(now->modified) : 0},
                  {"conflictCopies", std::move(copies)}});
}

void stop_watching(MirrorWatch& state) {
  if (state.watcher) state.watcher->stop();
  // Clears only the target. The watcher pointer and the record of our own write stay.
  state.watched.reset();
}

}  // namespace

MirrorTarget mirror_target(const std::string& path) {
  const std::string text = trim(path);
  const fs::path p(text);
  // A path is a folder if it is one already, ends in a separator or has no extension: "/cloud/Box"
  // gives "/cloud/Box/vault_items.json". "/cloud/v.json" is the file itself unless a folder has
  // that name, and a bare "v.json" lies in ".".
  if (is_folder(p) || ends_with_separator(text) || !p.has_extension()) return {p, p / kVaultItemsFile};
  return {p.has_parent_path() ? p.parent_path() : fs::path("."), p};
}

std::optional<std::string> write_mirror_copy(const std::string& mirror_path, std::string_view data) {
  const MirrorTarget target = mirror_target(mirror_path);
  create_private_folders(target.dir);
  if (auto error = write_file_replacing(target.file, data, RenameRefused::WriteInPlace)) return error;
  MirrorWatch& state = mirror_watch();
  state.own_file = target.file;
  // Taken right after the write. Watch reports arrive on this same thread, so they are handled
  // after this and find the new identity. A failed write returns above and leaves the old record.
  state.own_write = identity_of(target.file);
  return std::nullopt;
}

// The name must be the mirror's stem, something in between, and its extension. "vault_items
// (1).json" against "vault_items.json" leaves " (1)" as the middle, which numbered_suffix accepts.
bool is_conflict_copy_name(std::string_view name, std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? file_name : file_name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : file_name.substr(dot);
  // Without a stem, any name with that extension would fit. The slash is refused because the
  // removal command joins this name to the folder.
  if (stem.empty() || name.empty() || name.front() == '.' || name.find('/') != std::string_view::npos) return false;
  // Rules out the mirror file itself and keeps stem and extension from overlapping, so the length
  // of middle below can't wrap below zero.
  if (name.size() <= stem.size() + ext.size()) return false;
  if (!starts_with_ascii_ci(name, stem) || !ends_with_ascii_ci(name, ext)) return false;
  const std::string_view middle = name.substr(stem.size(), name.size() - stem.size() - ext.size());
  const std::string lower = lower_text(middle);
  // One of these words anywhere in the middle is enough, so " (Conflicted copy 2)" matches through
  // its lower-case form.
  for (std::string_view word : {"conflict", "copy", "\xE5\x86\xB2\xE7\xAA\x81" /* 冲突 */,
                                "\xE5\x89\xAF\xE6\x9C\xAC" /* 副本 */}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return numbered_suffix(middle) || machine_suffix(middle);
}

std::vector<std::string> list_conflict_copies(const fs::path& file) {
  std::vector<std::string> names;
  const std::string file_name = file.filename().string();
  std::error_code ec;
  // A folder that can't be read gives an empty list, and an error on the way ends it early;
  // neither throws.
  for (fs::directory_iterator it(file.parent_path().empty() ? fs::path(".") : file.parent_path(), ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (is_conflict_copy_name(name, file_name) && it->is_regular_file(ec)) names.push_back(name);
  }
  // Directory order is unspecified; sorting gives the page a steady list.
  std::sort(names.begin(), names.end());
  return names;
}

Json cmd_watch_mirror_folder(const Args& args, HostContext& host) {
  MirrorWatch& state = mirror_watch();
  const std::string path = trim(args.optional_text("path").value_or(""));
  // A blank path is how the page turns the watch off.
  if (path.empty() || !host.folder_watcher) {
    stop_watching(state);
    return Json{{"watching", false}};
  }
  const MirrorTarget target = mirror_target(path);
  // A folder that does not exist yet (first write pending, share not mounted) is
  // not created here; the page asks again after it has written the mirror.
  if (!is_folder(target.dir)) {
    stop_watching(state);
    return Json{{"watching", false}, {"dir", path_text(target.dir)}};
  }
  // Refreshed on each request that gets this far, so a watch that is kept reports to the current
  // sink.
  state.events = host.events;
  // Asking again for the same file with the same watcher keeps the running watch.
  const bool same = state.watched && state.watched->file == target.file && state.watcher == host.folder_watcher;
  if (!same) {
    stop_watching(state);
    try {
      host.folder_watcher->watch(target.dir, report_change);
    } catch (const std::exception& e) {
      throw CommandError(std::string("无法监视镜像目录: ") + e.what());
    }
    state.watcher = host.folder_watcher;
    // Set only after watch succeeded. If it throws, the old watch is already stopped and the state
    // rightly says that nothing is watched.
    state.watched = target;
  }
  // Lists the copies already there, since the watch reports only later changes.
  return Json{{"watching", true},
              {"dir", path_text(target.dir)},
              {"file", path_text(target.file)},
              {"conflictCopies", list_conflict_copies(target.file)}};
}

Json cmd_remove_mirror_conflict_copy(const Args& args, HostContext&) {
  const MirrorTarget target = mirror_target(args.text("path"));
  const std::string& name = args.text("name");
  // Only a conflict copy beside the mirror file, never any other file the page names.
  if (!is_conflict_copy_name(name, target.file.filename().string())) {
    throw CommandError("删除冲突副本失败: 不是镜像文件的冲突副本");
  }
  const fs::path copy = target.dir / name;
  std::error_code ec;
  // remove answers false both for an error and for a file that is already gone; ec tells the two
  // apart.
  if (!fs::remove(copy, ec)) {
    throw CommandError("删除冲突副本失败: " + (ec ? error_detail(ec.value()) : std::string("文件不存在")));
  }
  sync_folder(target.dir);
  return path_text(copy);
}

}  // namespace tessary::store
