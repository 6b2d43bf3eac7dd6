#pragma once
// Commands that read and write the page's own files in the data folder.
#include <filesystem>
#include <optional>
#include <string>

#include "lib/dispatcher.h"

namespace tessary::store {

namespace fs = std::filesystem;

Json cmd_get_local_storage_info(const Args&, HostContext&);
Json cmd_load_local_vault_json(const Args& args, HostContext&);
Json cmd_save_local_vault_json(const Args& args, HostContext&);
Json cmd_save_vault_configs(const Args& args, HostContext&);
Json cmd_load_identity_presets_json(const Args&, HostContext&);
Json cmd_save_identity_presets_json(const Args& args, HostContext&);
Json cmd_load_client_session_json(const Args&, HostContext&);
Json cmd_save_client_session_json(const Args& args, HostContext&);
Json cmd_save_vault_export_file(const Args& args, HostContext&);

// A custom vault path the page may send; nothing when it is absent, blank or
// still holds the unexpanded "%APPDATA%" placeholder.
std::optional<fs::path> usable_custom_path(const std::optional<std::string>& value);

// The vault file inside a chosen folder: "vault_items.json" unless only the
// older "tessary_data.json" is there.
fs::path vault_file_in_folder(const fs::path& dir);

}  // namespace tessary::store
