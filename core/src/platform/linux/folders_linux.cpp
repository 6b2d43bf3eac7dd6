// XDG folders. Environment variables are read on every call rather than through
// GLib's cached getters, so a changed HOME or XDG_DATA_HOME takes effect at once.
#include "platform/folders.h"

#include <glib.h>

#include <cstdlib>
#include <system_error>

namespace tessary::platform {

namespace fs = std::filesystem;

namespace {
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  fs::path path(value);
  // XDG treats relative values as unset.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}
}  // namespace

std::optional<fs::path> executable_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

std::optional<fs::path> profile_dir() {
  if (auto home = absolute_env("HOME")) return home;
  const gchar* home = g_get_home_dir();
  if (!home || !*home) return std::nullopt;
  return fs::path(home);
}

std::optional<fs::path> roaming_app_data_dir() {
  if (auto data_home = absolute_env("XDG_DATA_HOME")) return data_home;
  if (auto home = profile_dir()) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<fs::path> download_dir() {
  // GLib reads user-dirs.dirs; an unconfigured download folder answers null.
  const gchar* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (!dir || !*dir) return std::nullopt;
  return fs::path(dir);
}

}  // namespace tessary::platform
