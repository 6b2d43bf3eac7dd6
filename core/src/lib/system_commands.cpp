/*
 * Commands that hand addresses, folders and text to the desktop and the clipboard. Each works out
 * its target from the arguments, falling back to the data folder where no path is given, and then
 * calls the platform interface in the host context. Platform launch and clipboard errors are
 * rethrown as CommandError, whose text the dispatcher puts in the reply.
 */
#include "lib/system_commands.h"

#include "platform/folders.h"
#include "store/data_dir.h"
#include "store/data_files.h"
#include "store/file_io.h"

namespace tessary {

namespace fs = std::filesystem;

namespace {

bool has_allowed_scheme(const std::string& url) {
  const std::string head = store::ascii_lower(std::string_view(url).substr(0, 8));
  return head.starts_with("https://") || head.starts_with("http://") || head.starts_with("mailto:");
}

void show(platform::Desktop& desktop, const fs::path& dir) {
  store::create_private_folders(dir);  // a folder that did not exist is created first
  try {
    desktop.show_folder(dir);
  } catch (const platform::LaunchError& e) {
    throw CommandError(e.what());
  }
}

}  // namespace

void open_external_address(platform::Desktop& desktop, const std::string& url) {
  // The trimmed text is both what is checked and what is opened, so leading blanks cannot make the
  // two differ.
  const std::string address = store::trim(url);
  if (address.empty()) throw CommandError("目标网址为空");
  if (!has_allowed_scheme(address)) throw CommandError("仅支持打开 http / https / mailto 协议链接");
  try {
    desktop.open_address(address);
  } catch (const platform::LaunchError& e) {
    throw CommandError("无法唤起默认浏览器 (code=" + std::to_string(e.code) + "): " + e.what());
  }
}

fs::path choose_download_dir(const std::optional<fs::path>& desktop_downloads, const std::optional<fs::path>& profile,
                             const fs::path& data_dir) {
  // Each candidate must exist as a folder to be chosen; only the last resort inside the data
  // folder is created.
  if (desktop_downloads && store::is_folder(*desktop_downloads)) return *desktop_downloads;
  if (profile && store::is_folder(*profile / "Downloads")) return *profile / "Downloads";
  const fs::path fallback = data_dir / store::kDownloadsFolder;
  store::create_private_folders(fallback);
  return fallback;
}

Json cmd_open_external_url(const Args& args, HostContext& host) {
  open_external_address(host.desktop, args.text("url"));
  return nullptr;
}

Json cmd_open_local_storage_folder(const Args& args, HostContext& host) {
  fs::path folder;
  if (auto custom = store::usable_custom_path(args.optional_text("customPath"))) {
    // A custom path that is not an existing folder is taken as a file, so its parent is shown:
    // "/a/b/vault.json" opens "/a/b". A bare name without a parent leads to the data folder.
    if (store::is_folder(*custom)) folder = *custom;
    else folder = custom->has_parent_path() ? custom->parent_path() : store::resolve_data_dir();
  } else {
    folder = store::resolve_data_dir();
  }
  show(host.desktop, folder);
  return nullptr;
}

Json cmd_open_system_folder(const Args& args, HostContext& host) {
  const std::string path = store::trim(args.optional_text("path").value_or(""));
  fs::path folder;
  if (path.empty()) {
    folder = store::resolve_data_dir();
  } else {
    folder = path;
    std::error_code ec;
    // Only an existing regular file is swapped for its parent. A path that does not exist is kept
    // as a folder, which show() then creates. With ec, a failed check reads as "not a file"
    // instead of throwing.
    if (fs::is_regular_file(folder, ec) && folder.has_parent_path()) folder = folder.parent_path();
  }
  show(host.desktop, folder);
  return nullptr;
}

Json cmd_get_system_download_dir(const Args&, HostContext&) {
  const fs::path data_dir = store::resolve_data_dir();
  return store::path_text(choose_download_dir(platform::download_dir(), platform::profile_dir(), data_dir));
}

Json cmd_clipboard_write_text(const Args& args, HostContext& host) {
  try {
    // Text not flagged by the caller is put on the clipboard as ordinary, non-secret text.
    host.clipboard.set_text(args.text("text"), args.optional_bool("sensitive").value_or(false));
  } catch (const std::runtime_error& e) {
    throw CommandError(std::string("写入剪贴板失败: ") + e.what());
  }
  return nullptr;
}

Json cmd_clipboard_clear_sensitive(const Args&, HostContext& host) { return host.clipboard.clear_secret(); }

}  // namespace tessary
