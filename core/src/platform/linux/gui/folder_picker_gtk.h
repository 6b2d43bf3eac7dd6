#pragma once
// The modal GTK folder chooser behind LinuxDesktop::pick_folder.
#include <filesystem>
#include <optional>
#include <string>

namespace tessary::platform {

// Runs on the GTK main thread; nothing when the user cancels.
std::optional<std::filesystem::path> pick_folder_gtk(const std::string& title, const std::filesystem::path& initial);

}  // namespace tessary::platform
