#pragma once
// The cloud-drive mirror: where a mirror path puts the copy of the vault file,
// writing that copy, the conflict copies cloud-drive clients leave beside it,
// and the watch that tells the page when another machine replaced it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dispatcher.h"

namespace tessary::store {

namespace fs = std::filesystem;

struct MirrorTarget {
  fs::path dir;   // the mirror folder
  fs::path file;  // the mirror file inside it
};

// A folder (existing, ending in a separator, or without an extension) gets
// "vault_items.json" inside it; any other path names the file itself.
MirrorTarget mirror_target(const std::string& path);

// Writes the mirror copy atomically where the folder allows it, creating the
// folder when missing. The watch does not report this write back. Answers the
// failure's detail, nothing on success.
std::optional<std::string> write_mirror_copy(const std::string& mirror_path, std::string_view data);

// Whether a cloud-drive client could have made this name from file_name when two
// machines wrote at once: "vault_items (conflicted copy …).json",
// "vault_items (1).json", "vault_items-冲突….json", "vault_items-LAPTOP-7.json".
bool is_conflict_copy_name(std::string_view name, std::string_view file_name);

// Names of the conflict copies of file beside it, sorted.
std::vector<std::string> list_conflict_copies(const fs::path& file);

Json cmd_watch_mirror_folder(const Args& args, HostContext& host);
Json cmd_remove_mirror_conflict_copy(const Args& args, HostContext&);

}  // namespace tessary::store
