/*
 * Finds folders that cloud clients keep in sync, and inspects or writes vault files in them.
 * Detection passes candidates from environment variables, then fixed folder names, then a scan of
 * the profile folder through one DriveList, so the order of these sources decides the label of a
 * folder found twice. The other commands each stand alone; the direct write first moves older file
 * names out of the way, using the migration from the data folder code.
 */
#include "store/cloud_drives.h"

#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <set>

#include "platform/folders.h"
#include "store/data_dir.h"
#include "store/data_files.h"
#include "store/file_io.h"
#include "store/mirror.h"

namespace tessary::store {

namespace {

struct NamedSource {
  std::string_view name;
  std::string_view label;
};

// The order matters: the last variable may name the same folder as one of the first two, and the
// more exact label should then win.
constexpr NamedSource kEnvironmentSources[] = {
    {"OneDriveConsumer", "OneDrive 个人云盘"},
    {"OneDriveCommercial", "OneDrive 企业云盘"},
    {"OneDrive", "OneDrive 云盘"},
};

// Several spellings can share a label. Entries without a matching folder are dropped in offer(),
// so listing a name here costs nothing when that drive is absent.
constexpr NamedSource kProfileFolders[] = {
    {"OneDrive", "OneDrive 云盘"},
    {"iCloudDrive", "iCloud 云盘"},
    {"Nutstore Files", "坚果云"},
    {"我的坚果云", "坚果云"},
    {"Nutstore", "坚果云"},
    {"BaiduNetdiskWorkspace", "百度网盘同步空间"},
    {"百度网盘同步空间", "百度网盘同步空间"},
    {"AliyunDrive", "阿里云盘"},
    {"阿里云盘", "阿里云盘"},
    {"Dropbox", "Dropbox"},
    {"Google Drive", "Google Drive"},
    {"My Drive", "Google Drive"},
    {"WPS Cloud Files", "WPS 云文档"},
    {"QuarkDrive", "夸克网盘"},
};

constexpr std::string_view kSyncSubFolder = "TessarySync";

// Label of a profile sub-folder that looks like a cloud drive, by its name.
std::optional<std::string_view> classify_folder_name(const std::string& name) {
  const std::string lower = lower_text(name);
  // rfind with position 0 tests only the start of the name. "OneDrive - Work" matches, while plain
  // "OneDrive" does not and is left to the fixed names.
  if (lower.rfind("onedrive -", 0) == 0) return "OneDrive 企业云盘";
  if (lower.find("nutstore") != std::string::npos || name.find("坚果云") != std::string::npos) return "坚果云";
  if (lower.find("icloud") != std::string::npos) return "iCloud 云盘";
  if (lower.find("baidunetdisk") != std::string::npos || name.find("百度网盘") != std::string::npos) return "百度网盘";
  return std::nullopt;
}

// Builds the reply and drops folders that are missing or already listed. take() moves the list
// out, so it has to be the last call.
class DriveList {
 public:
  void offer(std::string_view label, const fs::path& dir) {
    if (!is_folder(dir)) return;
    // The first source wins: a variable and the same fixed folder give one entry.
    if (!seen_.insert(lower_text(path_text(dir))).second) return;
    const fs::path sync_dir = dir / kSyncSubFolder;
    // Looks in the sync sub-folder and in the drive's own folder, under the current and the legacy
    // name. The recommended folder is the sub-folder either way, even if it does not exist yet.
    const bool has_vault = path_exists(sync_dir / kVaultItemsFile) || path_exists(sync_dir / kLegacyDataFile) ||
                           path_exists(dir / kVaultItemsFile) || path_exists(dir / kLegacyDataFile);
    drives_.push_back(Json{{"provider", label},
                           {"baseDir", path_text(dir)},
                           {"recommendedSyncDir", path_text(sync_dir)},
                           {"hasVaultFile", has_vault}});
  }
  Json take() { return std::move(drives_); }

 private:
  std::set<std::string> seen_;
  Json drives_ = Json::array();
};

std::optional<fs::path> find_profile_dir() {
  // The variable is tried only when the platform gives no profile folder or one that does not
  // exist.
  if (auto profile = platform::profile_dir(); profile && is_folder(*profile)) return profile;
  if (const char* value = std::getenv("USERPROFILE"); value && *value && is_folder(value)) return fs::path(value);
  return std::nullopt;
}

// Returns 0 for an unknown time, both on an error and for times before 1970. The file clock may
// count from another epoch, so the time is converted to the system clock before it becomes
// milliseconds.
std::int64_t modified_epoch_ms(const fs::path& file) {
  std::error_code ec;
  const auto written = fs::last_write_time(file, ec);
  if (ec) return 0;
  const auto since_epoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms > 0 ? ms : 0;
}

// A bare name such as "a.json" has an empty parent path, which names no folder; "." does.
fs::path parent_or_dot(const fs::path& path) {
  return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

}  // namespace

Json cmd_detect_cloud_drive_dirs(const Args&, HostContext&) {
  DriveList drives;
  for (const auto& source : kEnvironmentSources) {
    const char* value = std::getenv(std::string(source.name).c_str());
    if (!value) continue;
    if (const std::string dir = trim(value); !dir.empty()) drives.offer(source.label, dir);
  }
  const auto profile = find_profile_dir();
  // Without a profile folder, what the variables yielded is still returned.
  if (!profile) return drives.take();
  for (const auto& folder : kProfileFolders) drives.offer(folder.label, *profile / folder.name);

  std::error_code ec;
  // An error only ends the scan; the drives found so far are kept.
  for (fs::directory_iterator it(*profile, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    // File names can be arbitrary bytes on Linux, but the JSON reply can carry only UTF-8.
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) continue;
    if (!is_folder(it->path())) continue;
    if (auto label = classify_folder_name(name)) drives.offer(*label, it->path());
  }
  return drives.take();
}

Json cmd_inspect_mirror_vault_file(const Args& args, HostContext&) {
  const std::string trimmed = trim(args.text("path"));
  if (trimmed.empty()) throw CommandError("镜像路径为空");
  const fs::path path(trimmed);
  fs::path target_dir, vault_file;
  // Decided by the name alone, so the path need not exist: /sync/a.json gives the folder /sync,
  // while for /sync the file name is chosen by vault_file_in_folder().
  if (path.extension() == ".json") {
    vault_file = path;
    target_dir = path.has_parent_path() ? path.parent_path() : path;
  } else {
    target_dir = path;
    vault_file = vault_file_in_folder(target_dir);
  }
  std::error_code ec;
  const bool file_exists = fs::is_regular_file(vault_file, ec);
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  if (file_exists) {
    const auto length = fs::file_size(vault_file, ec);
    // The file can vanish after the check above. file_size() then returns the largest possible
    // number, so 0 is reported instead.
    size = ec ? 0 : length;
    modified = modified_epoch_ms(vault_file);
  }
  return Json{{"targetDir", path_text(target_dir)}, {"vaultFile", path_text(vault_file)},
              {"dirExists", is_folder(target_dir)}, {"fileExists", file_exists},
              {"fileSize", size},                   {"modifiedEpochMs", modified},
              {"conflictCopies", list_conflict_copies(vault_file)}};
}

Json cmd_pick_sync_folder(const Args& args, HostContext& host) {
  const std::string init = trim(args.optional_text("initialDir").value_or(""));
  // Preselect the named folder, or the folder of a named file.
  fs::path initial;
  // A path that does not exist leaves initial empty.
  if (!init.empty() && path_exists(init)) initial = is_folder(init) ? fs::path(init) : parent_or_dot(init);
  std::optional<fs::path> chosen;
  try {
    chosen = host.desktop.pick_folder(std::string(kPickFolderTitle), initial);
  } catch (const std::exception& e) {
    throw CommandError(std::string("无法打开文件夹选择器: ") + e.what());
  }
  // No choice is an ordinary result and gives null; only a dialog that fails throws.
  if (!chosen) return nullptr;
  const std::string text = trim(path_text(*chosen));
  if (text.empty()) return nullptr;
  return text;
}

// An existing folder gets kLegacyDataFile inside it, a path ending in kOlderLegacyFile is
// redirected to kLegacyDataFile beside it, and any other path is written as given.
Json cmd_sync_custom_folder(const Args& args, HostContext&) {
  const fs::path path(args.text("path"));
  const std::string& data = args.text("dataJson");
  const auto write = [&](const fs::path& file) {
    if (auto error = write_file_replacing(file, data)) throw CommandError("写入同步文件失败: " + *error);
  };
  if (is_folder(path)) {
    // Must run before the write, as it may rename the older file to the very name written below.
    // Run afterwards, it would find the new data there, only set the old file aside, and fill a
    // missing items file from the new data.
    migrate_legacy_single_file(path);
    const fs::path file = path / kLegacyDataFile;
    write(file);
    return "已同步写入至: " + path_text(file);
  }
  if (path.filename() == kOlderLegacyFile) {
    const fs::path dir = parent_or_dot(path);
    // If the folder cannot be made, the write below fails and carries the error to the user.
    create_private_folders(dir);
    migrate_legacy_single_file(dir);
    const fs::path file = dir / kLegacyDataFile;
    write(file);
    return "已自动迁移并同步写入至: " + path_text(file);
  }
  if (path.has_parent_path()) create_private_folders(path.parent_path());
  write(path);
  return "已同步写入至: " + path_text(path);
}

}  // namespace tessary::store
