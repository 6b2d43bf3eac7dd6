// Minimal data folder until the full module (migrations, fallbacks) lands.
#include "store/data_dir.h"

#include <cstdlib>
#include <fstream>

#include "lib/assets.h"

namespace tessary::store {

fs::path resolve_exe_dir() {
  if (const char* env = std::getenv("QUINTEL_EXE_DIR"); env && *env && fs::exists(env)) return env;
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

fs::path resolve_data_dir() {
  fs::path dir = resolve_exe_dir() / kDataFolderName;
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

fs::path data_file_path(std::string_view name) { return resolve_data_dir() / name; }

void ensure_default_files() {
  const auto write_default = [](std::string_view name, std::string_view text) {
    const fs::path path = data_file_path(name);
    std::error_code ec;
    if (fs::exists(path, ec) && fs::file_size(path, ec) > 0) return;
    std::ofstream(path, std::ios::binary) << text;
  };
  write_default(kVaultItemsFile, assets::default_vault_items_text());
  write_default(kVaultsFile, assets::default_vaults_text());
}

}  // namespace tessary::store
