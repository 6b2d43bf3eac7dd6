/*
 * Decides where the data lives, brings it over from older folders and file names, and looks after
 * default files, temporary files and backups. Paths start at resolve_data_dir(), which prefers a
 * folder beside the program, falls back to one per user, and migrates an old folder on the way.
 * Nothing is cached, so these steps run again on each call and must stay repeatable. Failed moves
 * are mostly passed over in silence and leave the old file where it was, so a later call can try
 * again.
 */
#include "store/data_dir.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/assets.h"
#include "platform/folders.h"
#include "store/file_io.h"

namespace tessary::store {

namespace {

// Every name an older version may have left in its data folder, in move order.
constexpr std::array<std::string_view, 9> kMigratedFiles = {
    kVaultItemsFile, kVaultsFile, kNativeVaultFile, kClientSessionFile, kIdentityPresetsFile,
    "config.json", kLegacyDataFile, kOlderLegacyFile, kOlderLegacyBackup};
constexpr std::array<std::string_view, 4> kMigratedFolders = {kBackupsFolder, kExportsFolder, kDownloadsFolder,
                                                              kBackupMirrorFolder};
// Unlike kMigratedFolders, this includes the plug-ins folder: it is tidied at start but not
// carried over from an old folder.
constexpr std::array<std::string_view, 5> kOwnSubFolders = {kBackupsFolder, kExportsFolder, kDownloadsFolder,
                                                             kBackupMirrorFolder, kPluginsFolder};
constexpr std::size_t kKeptBackups = 20;

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Missing, unreadable or 0 bytes long: a file that holds nothing worth keeping.
bool missing_or_empty(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return true;
  // If only the size cannot be read, the answer is false, so callers treat the file as holding
  // data and do not overwrite it.
  const auto size = fs::file_size(path, ec);
  return !ec && size == 0;
}

// Only these two files are created from built-in text, by ensure_default_files(), so only they can
// hold a default that the user never changed.
std::optional<std::string_view> builtin_default_for(std::string_view name) {
  if (name == kVaultItemsFile) return assets::default_vault_items_text();
  if (name == kVaultsFile) return assets::default_vaults_text();
  return std::nullopt;
}

std::optional<std::string> read_bytes(const fs::path& path) {
  std::string ignored;
  return read_file_bytes(path, &ignored);
}

void remove_if_empty(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_empty(dir, ec) && !ec) fs::remove(dir, ec);
}

// The old file takes over when the new one is missing, empty or still the built-in default.
// Otherwise the new file stays, and the old one is deleted only if it adds nothing, being equal to
// the new file or to the default. If both hold different data, both are kept.
void migrate_one_file(const fs::path& old_file, const fs::path& new_file, std::string_view name) {
  std::error_code ec;
  const auto status = fs::status(new_file, ec);
  if (ec || !fs::exists(status)) {
    fs::rename(old_file, new_file, ec);
    return;
  }
  if (fs::file_size(new_file, ec) == 0 && !ec) {
    fs::rename(old_file, new_file, ec);
    return;
  }
  const auto builtin = builtin_default_for(name);
  const auto current = read_bytes(new_file);
  if (builtin && current && *current == *builtin) {
    fs::rename(old_file, new_file, ec);
    return;
  }
  const auto old_text = read_bytes(old_file);
  if (!old_text || !current) return;  // unreadable: keep both
  if (*old_text == *current || (builtin && *old_text == *builtin)) fs::remove(old_file, ec);
}

// Moves regular files only, and not onto a name already taken; whatever remains keeps the old
// sub-folder in place.
void migrate_sub_folder(const fs::path& old_sub, const fs::path& new_sub) {
  std::error_code ec = create_private_folders(new_sub);
  if (ec || !is_folder(new_sub)) return;
  // The paths are collected first because renaming entries while a directory is being read can
  // make the iterator skip some.
  std::vector<fs::path> files;
  for (fs::directory_iterator it(old_sub, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_file(it->path())) files.push_back(it->path());
  }
  for (const fs::path& file : files) {
    const fs::path target = new_sub / file.filename();
    std::error_code exists_ec;
    // symlink_status() does not follow links, so even a link that points nowhere counts as taken
    // and is not replaced by the rename.
    if (fs::exists(fs::symlink_status(target, exists_ec))) continue;
    std::error_code move_ec;
    fs::rename(file, target, move_ec);
  }
  remove_if_empty(old_sub);
}

// Writes text where the default-file step found nothing usable.
void write_default_if_missing(const fs::path& path, std::string_view text) {
  if (!missing_or_empty(path)) return;
  create_private_folders(path.parent_path());
  write_file_replacing(path, text);
}

}  // namespace

// Tries the variable, then the running program's folder, then the current folder, and "." last. A
// variable that names a path that does not exist is passed over, not created.
fs::path resolve_exe_dir() {
  if (const char* env = std::getenv(kExeDirVariable)) {
    const std::string value = trim(env);
    std::error_code ec;
    if (!value.empty() && fs::exists(value, ec)) return fs::path(value);
  }
  if (auto exe = platform::executable_path(); exe && exe->has_parent_path()) return exe->parent_path();
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec || cwd.empty() ? fs::path(".") : cwd;
}

fs::path resolve_data_dir() {
  const fs::path exe_dir = resolve_exe_dir();
  const fs::path local = exe_dir / kDataFolderName;
  migrate_legacy_folder(exe_dir / "data", local);
  // An error code is true on failure, so this reads as: no error, and the folder is really there.
  if (!create_private_folders(local) && is_folder(local)) return local;

  // The program folder is not writable: keep the data per user instead.
  const fs::path app_data = platform::roaming_app_data_dir().value_or(fs::path("."));
  const fs::path roaming = app_data / kDataFolderName;
  migrate_legacy_folder(app_data / "Quintel", roaming);
  create_private_folders(roaming);
  return roaming;
}

fs::path data_file_path(std::string_view name) { return resolve_data_dir() / name; }

void migrate_legacy_folder(const fs::path& old_dir, const fs::path& new_dir) {
  if (!is_folder(old_dir) || old_dir == new_dir) return;
  // A folder without a single known file is left alone, so an unrelated one that happens to be
  // called "data" is not emptied.
  const bool has_data = std::any_of(kMigratedFiles.begin(), kMigratedFiles.end(),
                                    [&](std::string_view name) { return is_file(old_dir / name); });
  if (!has_data) return;
  if (create_private_folders(new_dir) || !is_folder(new_dir)) return;

  for (std::string_view name : kMigratedFiles) {
    const fs::path old_file = old_dir / name;
    if (is_file(old_file)) migrate_one_file(old_file, new_dir / name, name);
  }
  for (std::string_view sub : kMigratedFolders) {
    if (is_folder(old_dir / sub)) migrate_sub_folder(old_dir / sub, new_dir / sub);
  }
  // Unknown files, conflicting copies and failed moves all keep the old folder in place.
  remove_if_empty(old_dir);
}

// Returns the data file's path once an older file was found, and nullopt if there was none or it
// could be neither renamed nor copied.
std::optional<fs::path> migrate_legacy_single_file(const fs::path& dir) {
  const fs::path legacy = dir / kOlderLegacyFile;
  if (!is_file(legacy)) return std::nullopt;
  const fs::path data_file = dir / kLegacyDataFile;

  std::error_code ec;
  // A data file with content wins; the older file is then only set aside under the backup name.
  if (!missing_or_empty(data_file)) {
    fs::rename(legacy, dir / kOlderLegacyBackup, ec);
  } else {
    fs::rename(legacy, data_file, ec);
    if (ec) {
      std::error_code copy_ec;
      // Renaming failed, so copy instead. The original is removed only after the copy succeeded
      // and its access was restricted.
      fs::copy_file(legacy, data_file, fs::copy_options::overwrite_existing, copy_ec);
      if (copy_ec) return std::nullopt;
      restrict_file(data_file);
      fs::remove(legacy, copy_ec);
    }
  }

  const fs::path items_file = dir / kVaultItemsFile;
  // Fills the items file only if it holds nothing yet. A bare array is copied as it stands; from
  // an object only the array under "items" is written, so {"items":[1],"v":2} gives just the array
  // with 1. Invalid JSON does not throw here but yields a value that is neither, and nothing is
  // written.
  if (missing_or_empty(items_file)) {
    std::string ignored;
    if (auto text = read_text_file(data_file, &ignored)) {
      const auto doc = nlohmann::json::parse(*text, nullptr, false);
      if (doc.is_array()) {
        write_file_replacing(items_file, *text);
      } else if (doc.is_object() && doc.contains("items") && doc["items"].is_array()) {
        write_file_replacing(items_file, doc["items"].dump(2));
      }
    }
  }
  return data_file;
}

void ensure_default_files() {
  const fs::path data_dir = resolve_data_dir();
  // Migration has to come before the defaults: a default items file written first would count as
  // content, and the older file's items would not be taken over.
  migrate_legacy_single_file(data_dir);
  const fs::path exe_dir = resolve_exe_dir();
  if (exe_dir != data_dir) migrate_legacy_single_file(exe_dir);
  write_default_if_missing(data_dir / kVaultItemsFile, assets::default_vault_items_text());
  write_default_if_missing(data_dir / kVaultsFile, assets::default_vaults_text());
}

// Returns nothing on success, otherwise a text that says whether writing or renaming failed. The
// temporary file lies in the same folder, vault.json.tmp for vault.json, so the rename stays
// within one file system.
std::optional<std::string> replace_file_atomically(const fs::path& path, std::string_view bytes) {
  fs::path tmp = path;
  tmp.replace_extension(".json.tmp");
  remove_stale_temp_files(path.has_parent_path() ? path.parent_path() : fs::path("."), path.filename().native(),
                          kStaleTempAge);
  // A temporary copy left by a failure would hold the disk space the next save needs.
  if (auto error = write_through_temp(path, tmp, bytes)) {
    return (error->renaming ? "替换文件失败：" : "写入临时文件失败：") + error->detail;
  }
  return std::nullopt;
}

void prepare_data_folder() {
  const fs::path data_dir = resolve_data_dir();
  restrict_folder(data_dir);
  // Nothing else writes here (one window per data folder), so any leftover of
  // ours is stale, however young.
  remove_stale_temp_files(data_dir, {}, std::chrono::seconds(0));
  for (std::string_view sub : kOwnSubFolders) {
    const fs::path dir = data_dir / sub;
    // Sub-folders that do not exist yet are not created here.
    if (!is_folder(dir)) continue;
    restrict_folder(dir);
    remove_stale_temp_files(dir, {}, std::chrono::seconds(0));
  }
}

void rotate_vault_backups() {
  const fs::path data_dir = resolve_data_dir();
  const fs::path vault = data_dir / kNativeVaultFile;
  if (!is_file(vault)) return;
  const fs::path backups = data_dir / kBackupsFolder;
  create_private_folders(backups);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // The name holds whole seconds, so a second call within the same second overwrites the first
  // copy.
  const fs::path copy = backups / ("vault_" + std::to_string(now) + ".json");
  std::error_code ec;
  fs::copy_file(vault, copy, fs::copy_options::overwrite_existing, ec);
  if (!ec) restrict_file(copy);

  std::vector<fs::path> kept;
  ec.clear();
  for (fs::directory_iterator it(backups, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_file(it->path()) && it->path().extension() == ".json") kept.push_back(it->path());
  }
  // The seconds keep 10 digits until the year 2286, so sorting these names as text puts the oldest
  // first. Other .json files in the folder are sorted and counted along with them.
  std::sort(kept.begin(), kept.end());
  // Adding on the left avoids an unsigned subtraction that would wrap with fewer than 20 files.
  // With 23 files i runs from 0 to 2 and the first three go; with 20 nothing is removed.
  for (std::size_t i = 0; i + kKeptBackups < kept.size(); ++i) {
    std::error_code remove_ec;
    fs::remove(kept[i], remove_ec);
  }
}

}  // namespace tessary::store
