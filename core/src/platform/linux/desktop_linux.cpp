#include "platform/linux/desktop_linux.h"

#include <gio/gio.h>

#include <memory>

namespace tessary::platform {

namespace {

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// The desktop's default handler for the URI, else a detached xdg-open.
void launch_uri(const std::string& uri) {
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) return;
  ErrorPtr gio_error(raw);
  const int code = gio_error ? gio_error->code : 0;

  // argv, not a shell line: the address cannot become part of a command.
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(uri.c_str()), nullptr};
  raw = nullptr;
  // Without DO_NOT_REAP_CHILD GLib detaches the child, so nothing waits for it.
  const gboolean started =
      g_spawn_async(nullptr, argv, nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                             G_SPAWN_STDERR_TO_DEV_NULL),
                    nullptr, nullptr, nullptr, &raw);
  ErrorPtr spawn_error(raw);
  if (!started) throw LaunchError(code, spawn_error ? spawn_error->message : "xdg-open could not be started");
}

}  // namespace

LinuxDesktop::LinuxDesktop(FolderPicker picker) : picker_(std::move(picker)) {}

void LinuxDesktop::open_address(const std::string& url) { launch_uri(url); }

void LinuxDesktop::show_folder(const std::filesystem::path& dir) {
  std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(dir.c_str()), g_object_unref);
  std::unique_ptr<gchar, decltype(&g_free)> uri(g_file_get_uri(file.get()), g_free);
  launch_uri(uri.get());
}

std::optional<std::filesystem::path> LinuxDesktop::pick_folder(const std::string& title,
                                                               const std::filesystem::path& initial) {
  if (!picker_) throw std::runtime_error("此程序没有图形界面，无法显示文件夹选择器");
  return picker_(title, initial);
}

}  // namespace tessary::platform
