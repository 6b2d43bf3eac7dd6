#pragma once
// The desktop menu entry and icons of the launcher, written into the user's
// data folder so that the desktop lists Tessary like an installed program.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessary::launcher {

namespace fs = std::filesystem;

// A file to place under the user's data folder (e.g. "icons/hicolor/48x48/apps/x.png").
struct DataFile {
  std::string_view relative_path;
  std::span<const unsigned char> bytes;
};

// The menu entry for a launcher at launcher_path: the template's "@EXEC@" and
// "@TRY_EXEC@" filled in. Nothing when the path cannot be written in an entry
// (not UTF-8, or holding control characters).
std::optional<std::string> menu_entry_for(std::string_view entry_template, const fs::path& launcher_path);

// Writes the files under data_home, each only when it differs from what is
// there: icons as they are, then desktop entries (".desktop") filled in for
// launcher_path. Errors are ignored: the menu is a convenience.
void register_menu_entry(const fs::path& data_home, const fs::path& launcher_path, std::span<const DataFile> files,
                         long pid);

}  // namespace tessary::launcher
