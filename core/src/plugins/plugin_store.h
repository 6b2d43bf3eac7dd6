#pragma once
// Installed plug-in packages and the runtimes they share, kept as files in the
// data folder's "plugins" folder. The host treats a package as opaque JSON text.
#include <string>
#include <string_view>

#include "lib/dispatcher.h"

namespace tessary::plugins {

// The trimmed name when it is a valid plug-in id or runtime name; otherwise
// throws CommandError with the reason.
std::string checked_plugin_name(std::string_view raw);

Json cmd_list_installed_plugins(const Args& args, HostContext& host);
Json cmd_save_installed_plugin(const Args& args, HostContext& host);
Json cmd_remove_installed_plugin(const Args& args, HostContext& host);
Json cmd_save_plugin_runtime(const Args& args, HostContext& host);
Json cmd_load_plugin_runtime(const Args& args, HostContext& host);

}  // namespace tessary::plugins
