#pragma once
// Cloud-drive folder detection, mirror inspection, the folder picker and the
// older direct write into a sync folder.
#include "lib/dispatcher.h"

namespace tessary::store {

inline constexpr std::string_view kPickFolderTitle =
    "请选择网盘同步文件夹（如 OneDrive / 坚果云 / iCloud / 百度网盘 / NAS 共享目录）";

Json cmd_detect_cloud_drive_dirs(const Args&, HostContext&);
Json cmd_inspect_mirror_vault_file(const Args& args, HostContext&);
Json cmd_pick_sync_folder(const Args& args, HostContext& host);
Json cmd_sync_custom_folder(const Args& args, HostContext&);

}  // namespace tessary::store
