#pragma once
// Handing work to the desktop: addresses, folders, the download folder, the clipboard.
#include <filesystem>
#include <optional>
#include <string>

#include "lib/dispatcher.h"

namespace tessary {

// The shared open-address routine (also used before auto-typing): only http,
// https and mailto addresses reach the desktop. Throws CommandError.
void open_external_address(platform::Desktop& desktop, const std::string& url);

// The download folder: the desktop's, else home's "Downloads", else the data
// folder's "downloads" (created).
std::filesystem::path choose_download_dir(const std::optional<std::filesystem::path>& desktop_downloads,
                                          const std::optional<std::filesystem::path>& profile,
                                          const std::filesystem::path& data_dir);

Json cmd_open_external_url(const Args& args, HostContext& host);
Json cmd_open_local_storage_folder(const Args& args, HostContext& host);
Json cmd_open_system_folder(const Args& args, HostContext& host);
Json cmd_get_system_download_dir(const Args&, HostContext&);
Json cmd_clipboard_write_text(const Args& args, HostContext& host);
Json cmd_clipboard_clear_sensitive(const Args&, HostContext& host);

}  // namespace tessary
