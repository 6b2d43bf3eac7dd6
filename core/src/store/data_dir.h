#pragma once
// The data folder beside the program, its files, defaults and legacy migrations.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::store {

namespace fs = std::filesystem;

inline constexpr std::string_view kDataFolderName = "Tessary-data";
inline constexpr std::string_view kVaultItemsFile = "vault_items.json";
inline constexpr std::string_view kVaultsFile = "vaults.json";
inline constexpr std::string_view kNativeVaultFile = "vault.json";
inline constexpr std::string_view kClientSessionFile = "client_session.json";
inline constexpr std::string_view kIdentityPresetsFile = "identity_presets.json";
inline constexpr std::string_view kLegacyDataFile = "tessary_data.json";
inline constexpr std::string_view kOlderLegacyFile = "yanzhou_vault.json";
inline constexpr std::string_view kOlderLegacyBackup = "yanzhou_vault.migrated.bak";
inline constexpr std::string_view kBackupsFolder = "backups";
inline constexpr std::string_view kExportsFolder = "exports";
inline constexpr std::string_view kDownloadsFolder = "downloads";
inline constexpr std::string_view kBackupMirrorFolder = "backup_mirror";
inline constexpr std::string_view kPluginsFolder = "plugins";

// Set by the launcher for the core: its own folder (the program folder) and its path.
inline constexpr const char* kExeDirVariable = "QUINTEL_EXE_DIR";
inline constexpr const char* kLauncherExeVariable = "QUINTEL_LAUNCHER_EXE";

// Program folder: QUINTEL_EXE_DIR when set and existing, else the executable's folder.
fs::path resolve_exe_dir();
// Data folder, created (and legacy folders moved in) on every call.
fs::path resolve_data_dir();
fs::path data_file_path(std::string_view name);

void ensure_default_files();
// Start-up care of the data folder: owner-only access for it and its own
// sub-folders, and no temporary files left by an interrupted write.
void prepare_data_folder();
void migrate_legacy_folder(const fs::path& old_dir, const fs::path& new_dir);
std::optional<fs::path> migrate_legacy_single_file(const fs::path& dir);

// Writes a temporary file beside path and renames it over path.
// Returns the error text on failure, nothing on success.
std::optional<std::string> replace_file_atomically(const fs::path& path, std::string_view bytes);
void rotate_vault_backups();

}  // namespace tessary::store
