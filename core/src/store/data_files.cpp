/*
 * Carries out the page's load and save commands for the vault, its categories, identity presets,
 * client session and exports. A command takes its texts from Args, settles on a path (a folder
 * sent by the page, or the data folder), and goes through read_text_file or write_file_replacing.
 * A failure of the main file is thrown as CommandError, while trouble with a side copy goes to
 * report_not_written and leaves the answer standing. Loading and saving the vault both call
 * ensure_default_files before they look at a path. Saving writes the vault first, then the
 * categories beside it, then the mirror copy, so a failed vault write leaves the other two alone.
 */
#include "store/data_files.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

#include "lib/assets.h"
#include "platform/folders.h"
#include "store/data_dir.h"
#include "store/file_io.h"
#include "store/mirror.h"

namespace tessary::store {

namespace {

void create_folder(const fs::path& dir) { create_private_folders(dir); }

// Only the first byte is needed in the usual case. trim would check the whole text as UTF-8 and
// copy it, which is wasteful for a large vault. Text that opens with a space, a control byte or a
// non-ASCII byte takes the slow path, since Unicode white space starts with such bytes.
bool blank(std::string_view text) {
  // Printable ASCII is never trimmed: a vault text opens with '{', so no full scan.
  if (!text.empty() && text.front() > 0x20 && text.front() < 0x7f) return false;
  return trim(text).empty();
}

bool present_and_not_blank(const std::optional<std::string>& value) {
  return value && !trim(*value).empty();
}

// Identity of the installed program: lower-cased path, modification time and size.
std::string executable_identity(const fs::path& exe_dir) {
  // The launcher's path wins when its variable is set and not blank, then the running executable.
  // With neither, the answer is the lower-cased folder alone, without time and size.
  std::optional<fs::path> exe;
  if (const char* launcher = std::getenv(kLauncherExeVariable)) {
    if (std::string value = trim(launcher); !value.empty()) exe = fs::path(value);
  }
  if (!exe) exe = platform::executable_path();
  if (!exe) return lower_text(path_text(exe_dir));
  long long modified = 0, size = 0;
  struct stat info {};
  // If stat fails, both numbers stay 0 and the identity still forms. For "/opt/App/Run", modified
  // at 1700000000 with 5 bytes, the answer is "/opt/app/run|1700000000|5", so replacing the
  // program by one of another time or size changes it.
  if (::stat(exe->c_str(), &info) == 0) {
    modified = info.st_mtim.tv_sec > 0 ? static_cast<long long>(info.st_mtim.tv_sec) : 0;
    size = static_cast<long long>(info.st_size);
  }
  return lower_text(path_text(*exe)) + "|" + std::to_string(modified) + "|" + std::to_string(size);
}

// Text of an optional page file, or null when it was never written.
Json load_optional_file(std::string_view name, const std::string& error_prefix) {
  const fs::path path = data_file_path(name);
  if (!path_exists(path)) return nullptr;
  std::string detail;
  auto text = read_text_file(path, &detail);
  // A file that exists but can't be read, or isn't UTF-8, is an error and not null, so the page
  // can't take it for one that was never written.
  if (!text) throw CommandError(error_prefix + detail);
  return *text;
}

// An absent text is stored as "{}", so the file still holds a JSON object.
Json save_fixed_file(std::string_view name, const std::optional<std::string>& content,
                     const std::string& error_prefix) {
  const fs::path path = data_file_path(name);
  if (auto error = write_file_replacing(path, content.value_or("{}"))) throw CommandError(error_prefix + *error);
  return path_text(path);
}

// Export file names come from the page; keep them inside the chosen folder.
std::optional<std::string> unsafe_file_name_reason(const std::string& name) {
  if (name.empty()) return "文件名为空";
  // Both separators are refused, which stops "../a.json". A bare ".." has none and needs the next
  // check.
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return "文件名不能包含路径分隔符";
  if (name == "." || name == "..") return "文件名不能是 . 或 ..";
  // The file calls take C strings, which end at the first NUL, so the name on disk would be
  // shorter than the one given.
  if (name.find('\0') != std::string::npos) return "文件名包含非法字符";
  return std::nullopt;
}

}  // namespace

// The placeholder is looked for anywhere in the trimmed text, with exact case. Callers take
// "nothing" as the sign to use the data folder.
std::optional<fs::path> usable_custom_path(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string trimmed = trim(*value);
  if (trimmed.empty() || trimmed.find("%APPDATA%") != std::string::npos) return std::nullopt;
  return fs::path(trimmed);
}

fs::path vault_file_in_folder(const fs::path& dir) {
  const fs::path items = dir / kVaultItemsFile;
  // With neither file there the answer is still the newer name, so the caller has to expect a path
  // that doesn't exist.
  if (path_exists(items) || !path_exists(dir / kLegacyDataFile)) return items;
  return dir / kLegacyDataFile;
}

Json cmd_get_local_storage_info(const Args&, HostContext&) {
  ensure_default_files();
  const fs::path exe_dir = resolve_exe_dir();
  const fs::path data_dir = resolve_data_dir();
  Json info{{"exe_dir", path_text(exe_dir)},
            {"data_dir", path_text(data_dir)},
            {"vault_file_path", path_text(data_dir / kVaultItemsFile)},
            {"exe_instance_id", executable_identity(exe_dir)}};
  // Tests point the official sync server at a local one; the page takes it only when valid.
  if (const char* base = std::getenv("TESSARY_OFFICIAL_SYNC_BASE"); base && *base) info["official_sync_base"] = base;
  return info;
}

Json cmd_load_local_vault_json(const Args& args, HostContext&) {
  ensure_default_files();
  fs::path file;
  if (auto custom = usable_custom_path(args.optional_text("customPath"))) {
    const fs::path& p = *custom;
    if (is_folder(p)) {
      // Migration comes before the choice of file, because it may change which files the folder
      // holds.
      migrate_legacy_single_file(p);
      file = vault_file_in_folder(p);
    } else if (p.filename() == kOlderLegacyFile) {
      const fs::path parent = p.has_parent_path() ? p.parent_path() : fs::path(".");
      migrate_legacy_single_file(parent);
      // A path naming the older legacy file is not read itself: after the migration call, the load
      // looks for "tessary_data.json" in the same folder.
      file = parent / kLegacyDataFile;
    } else {
      file = p;
    }
  } else {
    file = data_file_path(kVaultItemsFile);
  }
  // A missing file, also at a custom path, gives the default items instead of an error. Nothing is
  // written here.
  if (!path_exists(file)) return std::string(assets::default_vault_items_text());
  std::string detail;
  auto text = read_text_file(file, &detail);
  if (!text) throw CommandError("读取本地数据文件失败: " + detail);
  return *text;
}

Json cmd_save_local_vault_json(const Args& args, HostContext& host) {
  ensure_default_files();
  // The text may come under three names. A later name is asked only when the lookup before it gave
  // null, so a blank text under an earlier name is not passed over.
  const std::string* given = args.find_text("dataJson");
  if (!given) given = args.find_text("jsonData");
  if (!given) given = args.find_text("content");
  // Blank input becomes the default items, so the vault file isn't emptied. data is a view into
  // args or the default text, not a copy, and is used again for the mirror below.
  const std::string_view data = given && !blank(*given) ? std::string_view(*given) : assets::default_vault_items_text();

  fs::path target;
  if (auto custom = usable_custom_path(args.optional_text("customPath"))) {
    // A folder that doesn't exist yet is recognised only by its closing separator: a new "/a/b/"
    // gives "/a/b/vault_items.json", while a new "/a/b" is taken as the file itself.
    if (is_folder(*custom) || ends_with_separator(custom->native())) {
      create_folder(*custom);
      target = *custom / kVaultItemsFile;
    } else {
      create_folder(custom->parent_path());
      target = *custom;
    }
  } else {
    target = data_file_path(kVaultItemsFile);
  }
  create_folder(target.parent_path());
  if (auto error = write_file_replacing(target, data)) {
    throw CommandError("写入本地存储文件失败 (" + path_text(target) + "): " + *error);
  }

  // The categories travel with the vault file; best effort, but the answer says
  // when they were not written.
  const fs::path vaults =
      (target.has_parent_path() ? target.parent_path() : resolve_data_dir()) / kVaultsFile;
  std::optional<std::string> vaults_error;
  // Categories sent by the page replace the file. Without them an existing file is left as it is,
  // and the defaults are written only where there is none.
  if (const auto vaults_json = args.optional_text("vaultsJson"); present_and_not_blank(vaults_json)) {
    vaults_error = write_file_replacing(vaults, *vaults_json);
  } else if (!path_exists(vaults)) {
    vaults_error = write_file_replacing(vaults, assets::default_vaults_text());
  }
  if (vaults_error) report_not_written(host, {"vaults", path_text(vaults), *vaults_error});

  // Mirror copy for a cloud-drive folder; best effort, never fails the save.
  if (const auto mirror = args.optional_text("mirrorPath"); present_and_not_blank(mirror)) {
    if (auto error = write_mirror_copy(*mirror, data)) {
      report_not_written(host, {"mirror", path_text(mirror_target(*mirror).file), *error});
    }
  }
  return path_text(target);
}

Json cmd_save_vault_configs(const Args& args, HostContext&) {
  const std::string content =
      args.optional_text("vaultsJson").value_or(std::string(assets::default_vaults_text()));
  const std::string target_dir = trim(args.optional_text("targetDir").value_or(""));
  // A blank targetDir means the data folder; otherwise the trimmed text is used as the folder.
  const fs::path dir = target_dir.empty() ? resolve_data_dir() : fs::path(target_dir);
  create_folder(dir);
  const fs::path path = dir / kVaultsFile;
  if (auto error = write_file_replacing(path, content)) throw CommandError("保存保管库配置失败: " + *error);
  return path_text(path);
}

Json cmd_load_identity_presets_json(const Args&, HostContext&) {
  return load_optional_file(kIdentityPresetsFile, "读取常用身份预设失败: ");
}

Json cmd_save_identity_presets_json(const Args& args, HostContext&) {
  return save_fixed_file(kIdentityPresetsFile, args.optional_text("presetsJson"), "保存常用身份预设失败: ");
}

Json cmd_load_client_session_json(const Args&, HostContext&) {
  return load_optional_file(kClientSessionFile, "读取本地客户端会话配置失败: ");
}

Json cmd_save_client_session_json(const Args& args, HostContext&) {
  return save_fixed_file(kClientSessionFile, args.optional_text("sessionJson"), "保存本地客户端会话配置失败: ");
}

Json cmd_save_vault_export_file(const Args& args, HostContext&) {
  const std::string& filename = args.text("filename");
  const std::string& content = args.text("content");
  // The name is checked before any folder is created, so a refused name leaves nothing behind.
  if (auto reason = unsafe_file_name_reason(filename)) throw CommandError("导出文件写入失败: " + *reason);
  const std::string target_dir = trim(args.optional_text("targetDir").value_or(""));
  const fs::path dir = target_dir.empty() ? resolve_data_dir() / kExportsFolder : fs::path(target_dir);
  create_folder(dir);
  const fs::path path = dir / filename;
  // An earlier export of the same name in that folder is replaced.
  if (auto error = write_file_replacing(path, content)) throw CommandError("导出文件写入失败: " + *error);
  return path_text(path);
}

}  // namespace tessary::store
